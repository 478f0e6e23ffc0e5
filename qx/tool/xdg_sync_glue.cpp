// qx xdg-sync: the pieces it shares with qx open and qx icon --type.
#include "qx/tool/xdg_sync.h"

bool xs_split_open(const std::string &command, std::vector<xs_word> *words, std::string *error) {
  // Stand-in until the qx open splitter is shared: blanks separate, $FILE alone is the file.
  words->clear();
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    if (i >= command.size()) break;
    size_t j = command.find_first_of(" \t", i);
    if (j == std::string::npos) j = command.size();
    std::string w = command.substr(i, j - i);
    xs_word word;
    std::string text;
    for (size_t k = 0; k < w.size(); ++k) {
      if (w[k] == '\\' && k + 1 < w.size()) ++k;
      text += w[k];
    }
    if (w == "$FILE") word.file_at = {0};
    else word.text = text;
    words->push_back(word);
    i = j;
  }
  if (words->empty()) *error = "the open command is empty";
  return !words->empty();
}

xs_icon_kind xs_draw_type_icon(const xs_type_rec &, xs_rgba *, std::string *) { return XS_ICON_NONE; }
