// How namespace names map to keys, and how a "Files" key is indexed for lookups.
#include <cstring>

#include "qx/internal.h"

std::string qxi_fold(const char *text, size_t length) {
  std::string out(text, length);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

qxi_key_kind qxi_kind_of(const std::string &ns_name, const char **key_attribute) {
  if (ns_name == "Types") {
    *key_attribute = "TYPE_NAME";
    return QX_KEY_EXACT;
  }
  if (ns_name == "Files") {
    *key_attribute = "FNS_FILENAME";
    return QX_KEY_FILE;
  }
  *key_attribute = nullptr;
  return QX_KEY_NONE;
}

qxi_file_key qxi_classify_file_key(const std::string &key) {
  qxi_file_key k;
  k.folded = qxi_fold(key.data(), key.size());
  // A backslash escapes in a pattern, so "*.EXT" is plain only without one.
  const char *wild = "*?[\\";
  if (key.size() >= 2 && key[0] == '*' && key[1] == '.' &&
      key.find_first_of(wild, 2) == std::string::npos) {
    k.has_ext = true;
    k.ext = k.folded.substr(2);
  } else if (key.find_first_of("*?[") != std::string::npos) {
    k.glob = true;
  }
  return k;
}
