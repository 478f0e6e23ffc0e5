// SPDX-License-Identifier: MIT
// qx xdg-sync against the real freedesktop tools: the database comes from the real
// nemvowintegrate run on the bundled example, the sync writes into throwaway data and
// config homes, and gio, xdg-mime and desktop-file-validate read them back. The tools
// see only those homes (and the system's read-only /usr/share).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qx/qx.h"
#include "tests/support/png_read.h"
#include "tests/support/programs.h"

namespace {

using test_support::env_changes;
using test_support::file_exists;
using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;
namespace fs = std::filesystem;

const char user_mimeapps[] =
    "# my own defaults\n"
    "[Default Applications]\r\n"
    "text/plain=gedit.desktop\n"
    "application/x-qx-bmp-file=mine.desktop\n"
    "\n"
    "[Added Associations]\n"
    "image/png=eog.desktop;\n";

// Stores an entry of text attributes in the open write transaction.
void add_entry(qx_namespace ns, const std::vector<std::pair<const char *, std::string>> &attrs) {
  qx_entry e = nullptr;
  ASSERT_EQ(qx_alloc_entry(ns, &e), QX_OK);
  for (const auto &a : attrs)
    ASSERT_EQ(
        qx_add_attribute(ns, &e, a.first, "str", a.second.c_str(), static_cast<int>(a.second.size())),
        QX_OK);
  ASSERT_EQ(qx_add_entry(ns, e), QX_OK);
}

class XdgSync : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string home = dir / "home", data = dir / "data", config = dir / "config", files = dir / "files",
              bin = dir / "bin", record = dir / "argv", db = dir / "user.qxdb";

  void SetUp() override {
    for (const std::string &d :
         {home + "/.qxtables", data, config, files, bin, dir / "layer", dir / "nemvo"})
      fs::create_directories(d);
    fs::copy(std::string(EXAMPLES_DIR) + "/nemvo", dir / "nemvo", fs::copy_options::recursive);
    for (const auto &e : fs::directory_iterator(std::string(EXAMPLES_DIR) + "/icons"))
      fs::copy(e.path(), dir / ("layer/" + e.path().filename().string()));
    for (const char *item : {"edit", "paint", "letter"}) {
      write_file(dir / ("layer/" + std::string(item) + ".tmp5"), "");
      write_file(dir / ("layer/" + std::string(item) + ".tmp6"), "");
    }
    std::string cmd = read_file(std::string(EXAMPLES_DIR) + "/install.cmd");
    for (size_t at; (at = cmd.find("@DIR@")) != std::string::npos;) cmd.replace(at, 5, dir / "layer");
    write_file(dir / "layer/install.cmd", cmd);
    program_result r = run_program({NEMVOWINTEGRATE_BIN, dir / "layer/install.cmd"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The stand-in launcher records its arguments, NUL-terminated, and nothing else.
    write_file(bin + "/nemvo",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$QX_RECORD.tmp\"\n"
               "mv \"$QX_RECORD.tmp\" \"$QX_RECORD\"\n");
    chmod((bin + "/nemvo").c_str(), 0755);
    write_file(config + "/mimeapps.list", user_mimeapps);
  }

  env_changes env() {
    return {{"HOME", home},
            {"NEMVODIR", dir / "nemvo"},
            {"QX_USER_DB", db},
            {"-QX_TEST_FAIL", ""},
            {"XDG_DATA_HOME", data},
            {"XDG_DATA_DIRS", "/usr/share"},
            {"XDG_CONFIG_HOME", config},
            {"XDG_CONFIG_DIRS", dir / "no-config-dirs"},
            {"XDG_CACHE_HOME", dir / "cache"},
            {"-XDG_CURRENT_DESKTOP", ""},
            {"-DBUS_SESSION_BUS_ADDRESS", ""},
            {"-DISPLAY", ""},
            {"-WAYLAND_DISPLAY", ""},
            {"QX_RECORD", record},
            {"PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")}};
  }

  program_result qx(std::vector<std::string> args) {
    args.insert(args.begin(), QX_BIN);
    return run_program(args, env());
  }
  program_result tool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/env");
    return run_program(args, env());
  }

  std::string content_type(const std::string &name) {
    write_file(files + "/" + name, "qx test\n");  // empty files are text/plain to GLib
    program_result r = tool({"gio", "info", "-a", "standard::content-type", files + "/" + name});
    size_t at = r.out.find("standard::content-type: ");
    if (r.status != 0 || at == std::string::npos) return "gio failed: " + r.err;
    std::string type = r.out.substr(at + 24);
    return type.substr(0, type.find('\n'));
  }

  // The argument vector the stand-in launcher got when gio opened path.
  std::vector<std::string> opened_with(const std::string &path) { return launched({"gio", "open", path}); }

  // The argument vector the stand-in launcher got when the command ran.
  std::vector<std::string> launched(const std::vector<std::string> &command) {
    unlink(record.c_str());
    program_result r = tool(command);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 400 && !file_exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<std::string> argv;
    std::string text = read_file(record);
    for (size_t i = 0; i < text.size();) {
      size_t nul = text.find('\0', i);
      argv.push_back(text.substr(i, nul - i));
      i = nul + 1;
    }
    return argv;
  }

  // The vector of qx open --print, its lines unescaped as qx dump escapes.
  std::vector<std::string> print_vector(const std::string &path) {
    program_result r = qx({"open", "--print", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::string arg;
    for (size_t i = 0; i < r.out.size(); ++i) {
      char c = r.out[i];
      if (c == '\n') {
        out.push_back(arg);
        arg.clear();
      } else if (c == '\\' && i + 1 < r.out.size()) {
        c = r.out[++i];
        arg += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        arg += c;
      }
    }
    return out;
  }

  // A PNG's RGBA pixels; empty when it does not read.
  static std::vector<unsigned char> pixels(const std::string &path, int *width) {
    test_support::rgba_image image = test_support::read_png(read_file(path));
    if (!image.ok) return {};
    *width = static_cast<int>(image.width);
    return image.pixels;
  }

  // Every file under the two homes with its content and modification time.
  std::map<std::string, std::pair<std::string, long long>> snapshot() {
    std::map<std::string, std::pair<std::string, long long>> out;
    for (const std::string &root : {data, config})
      for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        out[e.path()] = {read_file(e.path()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
      }
    return out;
  }

  // Types with an open command and their file entries, written through libqx as
  // another registration would.
  void add_types(const std::vector<std::pair<std::string, std::string>> &file_types,
                 const std::string &open) {
    setenv("QX_USER_DB", db.c_str(), 1);
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    ASSERT_EQ(qx_start_write("user"), QX_OK);
    qx_namespace types = qx_get_namespace_id("Types"), names = qx_get_namespace_id("Files");
    const auto add = add_entry;
    for (const auto &f : file_types) {
      add(types, {{"TYPE_NAME", f.second}, {"TYPE_OPEN", open}});
      add(names, {{"FNS_FILENAME", f.first}, {"FNS_TYPE", f.second}});
    }
    ASSERT_EQ(qx_commit_write(0), QX_OK);
    ASSERT_EQ(qx_end(), QX_OK);
  }

  // A command file of program items without icons, registered by nemvowintegrate.
  program_result install(const std::string &name, const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
      text += "[AddItem(C:\\APPS\\" + item + ".EXE," + item + "," + dir / "no.xpm," +
              dir / "no-mask.xpm," + dir / "t5," + dir / "t6,0,0,0,0,0)]\n";
    write_file(dir / ("layer/" + name), text);
    return run_program({NEMVOWINTEGRATE_BIN, dir / ("layer/" + name)}, env());
  }

  std::vector<std::string> desktop_files() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(data + "/applications"))
      if (e.path().filename().string().rfind("qx-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

TEST_F(XdgSync, PeersSeeOurTypesOpenersAndDefaults) {
  unlink((config + "/mimeapps.list").c_str());
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");

  struct row {
    const char *name;
    const char *type;  // the database's type of the name
    const char *mime;  // the stack's: ours, or the system's for an extension it types
  } rows[] = {
      {"letter.doc", "doc-file", "application/msword"},
      {"LETTER.DOC", "doc-file", "application/msword"},
      {"a.bmp", "bmp-file", "image/bmp"},
      {"edit.exe", "Editor-prog", "application/x-qx-editor-prog"},
      {"EDIT.EXE", "Editor-prog", "application/x-qx-editor-prog"},
      {"letter.wri", "Letter-file", "application/x-qx-letter-file"},
      {"other.WRI", "wri-file", "application/x-mswrite"},
      {"paint.exe", "Paint-prog", "application/x-qx-paint-prog"},
      {"setup.ini", "ini-file", "application/x-qx-ini-file"},
  };
  for (const row &r : rows) {
    const std::string mime = r.mime;
    EXPECT_EQ(content_type(r.name), mime) << r.name;
    EXPECT_EQ(qx({"type", r.name}).out, std::string(r.name) + ": " + r.type + "\n");
    std::string desktop = "qx-" + std::string(r.type) + ".desktop";
    for (char &c : desktop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    program_result q = tool({"xdg-mime", "query", "default", mime});
    EXPECT_EQ(q.out, desktop + "\n") << r.name << ": " << q.err;
    program_result g = tool({"gio", "mime", mime});
    EXPECT_NE(g.out.find(": " + desktop + "\n"), std::string::npos) << r.name << ": " << g.out;
  }
  for (const std::string &f : desktop_files()) {
    program_result v = tool({"desktop-file-validate", f});
    EXPECT_EQ(v.status, 0) << f << ": " << v.out << v.err;
    EXPECT_EQ(v.out, "") << f;
  }
}

TEST_F(XdgSync, IconsAreDrawnAsQxIconDrawsThem) {
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  // The example's icons are 32 by 32: the theme's 32x32 icon is qx icon --type's PNG.
  program_result drawn = qx({"icon", "--type", "Editor-prog", "--png", dir / "editor.png"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  int w32 = 0, w16 = 0, wq = 0;
  const std::string base = data + "/icons/hicolor/";
  std::vector<unsigned char> p32 = pixels(base + "32x32/mimetypes/application-x-qx-editor-prog.png", &w32);
  std::vector<unsigned char> p16 = pixels(base + "16x16/mimetypes/application-x-qx-editor-prog.png", &w16);
  std::vector<unsigned char> q = pixels(dir / "editor.png", &wq);
  ASSERT_EQ(wq, 32);
  EXPECT_EQ(w32, 32);
  EXPECT_EQ(p32, q);
  ASSERT_EQ(w16, 16);
  ASSERT_EQ(p16.size(), 16u * 16u * 4u);
  EXPECT_EQ(p16[3], 0);  // the corner is outside the mask in both sizes
  EXPECT_EQ(p32[3], 0);
  // The stack names our icon for the type, first and as its generic icon; a type
  // without an icon gets none of ours.
  write_file(files + "/edit.exe", "qx test\n");
  program_result icon = tool({"gio", "info", "-a", "standard::icon", files + "/edit.exe"});
  EXPECT_NE(icon.out.find("standard::icon: application-x-qx-editor-prog,"), std::string::npos) << icon.out;
  EXPECT_EQ(icon.out.find("application-x-generic"), std::string::npos) << icon.out;
  // Every size a view asks for is there, drawn from the same pixels.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    int w = 0;
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    std::vector<unsigned char> p = pixels(base + dim + "/mimetypes/application-x-qx-editor-prog.png", &w);
    EXPECT_EQ(w, size) << dim;
    if (size == 64) {
      for (int y = 0; y < 64 && w == 64; ++y)  // 64 px is the 32 px one doubled, pixel for pixel
        for (int x = 0; x < 64; ++x)
          ASSERT_TRUE(std::equal(&p[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4],
                                 &p[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4 + 4],
                                 &q[(static_cast<size_t>(y / 2) * 32 + static_cast<size_t>(x / 2)) * 4]))
              << x << "," << y;
    }
  }
  EXPECT_FALSE(file_exists(base + "32x32/mimetypes/application-x-qx-ini-file.png"));
  EXPECT_EQ(read_file(data + "/mime/packages/qx-types.xml").find("application-x-qx-ini-file"),
            std::string::npos);
}

TEST_F(XdgSync, ExecGivesTheOpenVectorForHostileNames) {
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  struct row {
    const char *name;
    std::vector<std::string> vector;  // after "nemvo"; "FILE" stands for the path
  } rows[] = {
      {"a b.doc", {"-s", "c:\\apps\\edit.exe", "FILE"}},
      {"it's \"q\".doc", {"-s", "c:\\apps\\edit.exe", "FILE"}},
      {"$(touch pwned);`id`|x&y.doc", {"-s", "c:\\apps\\edit.exe", "FILE"}},
      {"-rf %f %u \\n.doc", {"-s", "c:\\apps\\edit.exe", "FILE"}},
      {"new\nline\t.doc", {"-s", "c:\\apps\\edit.exe", "FILE"}},
      {"edit.exe", {"-s", "FILE"}},
      {"paint.exe", {"-s", "paint.exe", "/n"}},  // no $FILE: the file is not passed
      {"letter.wri", {"-s", "C:\\APPS\\WRITE.EXE", "C:\\DOCS\\LETTER.WRI"}},
  };
  for (const row &r : rows) {
    std::string path = files + "/" + r.name;
    write_file(path, "qx test\n");
    std::vector<std::string> expected = {"nemvo"};
    for (const std::string &a : r.vector) expected.push_back(a == "FILE" ? path : a);
    EXPECT_EQ(print_vector(path), expected) << r.name;
    expected.erase(expected.begin());
    EXPECT_EQ(opened_with(path), expected) << r.name;
  }
  EXPECT_FALSE(file_exists(files + "/pwned"));
}

TEST_F(XdgSync, StoredCommandsWithQuotesDollarsAndPercentsOpenAsQxOpenSplitsThem) {
  // An association whose command holds what the Exec rules must quote, registered by
  // the real tool.
  std::string ini = read_file(dir / "nemvo/windows/win.ini");
  ini.insert(ini.find("[fonts]"), "zzz=C:\\My Apps\\E D.EXE \"%1\" 'it''s' $HOME 50% \\\"q\\\" ^.zzz\n");
  write_file(dir / "nemvo/windows/win.ini", ini);
  // And a program without icons, which gets the stock icon.
  write_file(dir / "layer/more.cmd", "[AddItem(C:\\APPS\\BARE.EXE,Bare," + dir / "none.xpm," +
                                         dir / "none-mask.xpm," + dir / "t5," + dir / "t6,0,0,0,0,0)]\n");
  program_result reg = run_program({NEMVOWINTEGRATE_BIN, dir / "layer/more.cmd"}, env());
  ASSERT_EQ(reg.status, 0) << reg.err;
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char *name : {"h.zzz", "50% of $HOME \"x\".zzz"}) {
    std::string path = files + "/" + name;
    write_file(path, "qx test\n");
    std::vector<std::string> expected = print_vector(path);
    ASSERT_GT(expected.size(), 3u) << name;
    EXPECT_EQ(expected[2], "c:\\my") << name;
    EXPECT_EQ(expected.back(), path) << name;
    expected.erase(expected.begin());
    EXPECT_EQ(opened_with(path), expected) << name;
  }
  for (const char *entry : {"qx-zzz-file.desktop", "qx-bare-prog.desktop"}) {
    program_result v = tool({"desktop-file-validate", data + "/applications/" + entry});
    EXPECT_EQ(v.status, 0) << entry << ": " << v.out << v.err;
  }
  EXPECT_NE(
      read_file(data + "/applications/qx-bare-prog.desktop").find("\nIcon=application-x-executable\n"),
      std::string::npos);
  const std::string package = read_file(data + "/mime/packages/qx-types.xml");
  EXPECT_NE(package.find("<comment>Bare</comment>\n    <icon name=\"application-x-executable\"/>"),
            std::string::npos)
      << package;
  EXPECT_FALSE(file_exists(data + "/icons/hicolor/32x32/mimetypes/application-x-qx-bare-prog.png"));
}

TEST_F(XdgSync, SyncsAtOnceTakeTurns) {
  // Four first syncs into the same homes: all succeed, and together they leave what one
  // leaves: a further sync finds nothing to do, and every file of ours is in the manifest.
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i)
    pids.push_back(
        test_support::spawn_program({QX_BIN, "xdg-sync"}, env(), "", dir / ("err" + std::to_string(i))));
  for (size_t i = 0; i < pids.size(); ++i)
    EXPECT_EQ(test_support::wait_program(pids[i]), 0) << read_file(dir / ("err" + std::to_string(i)));
  program_result again = qx({"xdg-sync"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  const std::string manifest = read_file(data + "/qx/xdg-sync.manifest");
  for (const std::string &f : desktop_files())
    EXPECT_NE(manifest.find("file applications/" + fs::path(f).filename().string() + "\n"),
              std::string::npos)
        << f;
  // The comment, 7 desktop entries, 5 icons at 7 sizes, the package; 7 defaults (4 of
  // our types, 3 of the system's) and 3 added associations.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 1 + 7 + 5 * 7 + 1 + 7 + 3) << manifest;
}

TEST_F(XdgSync, SecondSyncChangesNothingAndRemovalCleansUp) {
  program_result first = qx({"xdg-sync"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto before = snapshot();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  program_result again = qx({"xdg-sync"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(snapshot(), before);
  // A dry run of an unchanged database has nothing to say.
  EXPECT_EQ(qx({"xdg-sync", "--dry-run"}).out, "");

  // The user's lines stay, our own follow in the section.
  const std::string ours =
      "application/msword=qx-doc-file.desktop\n"
      "application/x-mswrite=qx-wri-file.desktop\n"
      "application/x-qx-editor-prog=qx-editor-prog.desktop\n"
      "application/x-qx-ini-file=qx-ini-file.desktop\n"
      "application/x-qx-letter-file=qx-letter-file.desktop\n"
      "application/x-qx-paint-prog=qx-paint-prog.desktop\n"
      "image/bmp=qx-bmp-file.desktop\n";
  const std::string added =
      "application/msword=qx-doc-file.desktop;\n"
      "application/x-mswrite=qx-wri-file.desktop;\n"
      "image/bmp=qx-bmp-file.desktop;\n";
  std::string expected = user_mimeapps;
  expected.insert(expected.find("\n\n[Added") + 1, ours);
  expected += added;
  EXPECT_EQ(read_file(config + "/mimeapps.list"), expected);

  // Removed where no sync follows by itself (another data home), to see the dry run.
  env_changes elsewhere = env();
  elsewhere["XDG_DATA_HOME"] = dir / "elsewhere";
  program_result removed = run_program({QX_BIN, "remove", "doc-file"}, elsewhere);
  ASSERT_EQ(removed.status, 0) << removed.err;
  program_result dry = qx({"xdg-sync", "--dry-run"});
  EXPECT_NE(dry.out.find("remove " + data + "/applications/qx-doc-file.desktop\n"), std::string::npos)
      << dry.out;
  EXPECT_EQ(snapshot(), before);  // a dry run writes nothing
  // What a killed sync leaves goes with the next one.
  write_file(data + "/applications/.qx-xdg-sync-AbC123", "half");
  write_file(config + "/.qx-xdg-sync-XyZ789", "half");
  program_result after = qx({"xdg-sync"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(file_exists(data + "/applications/qx-doc-file.desktop"));
  EXPECT_FALSE(file_exists(data + "/applications/.qx-xdg-sync-AbC123"));
  EXPECT_FALSE(file_exists(config + "/.qx-xdg-sync-XyZ789"));
  EXPECT_FALSE(file_exists(data + "/icons/hicolor/32x32/mimetypes/application-x-qx-doc-file.png"));
  EXPECT_FALSE(file_exists(data + "/icons/hicolor/16x16/mimetypes/application-x-qx-doc-file.png"));
  EXPECT_TRUE(file_exists(data + "/icons/hicolor/16x16/mimetypes/application-x-qx-editor-prog.png"));
  EXPECT_EQ(read_file(data + "/mime/packages/qx-types.xml").find("doc-file"), std::string::npos);
  std::string without = expected;
  for (const char *line :
       {"application/msword=qx-doc-file.desktop\n", "application/msword=qx-doc-file.desktop;\n"})
    without.erase(without.find(line), std::strlen(line));
  EXPECT_EQ(read_file(config + "/mimeapps.list"), without);
  EXPECT_EQ(content_type("letter.doc"), "application/msword");
  EXPECT_EQ(read_file(data + "/qx/xdg-sync.manifest").find("doc-file"), std::string::npos);
}

TEST_F(XdgSync, HostileAndCollidingTypeNamesPassTheTools) {
  // Item names that need escaping in XML and desktop entries, one that is no UTF-8, a
  // long one, and one that folds onto the example's Editor-prog.
  const std::string long_name(200, 'L');
  std::string items;
  const std::vector<std::pair<std::string, std::string>> names = {{"ONE.EXE", "My \"App\" & <Co> 50%"},
                                                                  {"TWO.EXE", "Caf\xe9"},
                                                                  {"THREE.EXE", long_name},
                                                                  {"FOUR.EXE", "editor"}};
  for (const auto &n : names)
    items += "[AddItem(C:\\APPS\\" + n.first + "," + n.second + "," + dir / "no.xpm," +
             dir / "no-mask.xpm," + dir / "t5," + dir / "t6,0,0,0,0,0)]\n";
  write_file(dir / "layer/more.cmd", items);
  program_result reg = run_program({NEMVOWINTEGRATE_BIN, dir / "layer/more.cmd"}, env());
  ASSERT_EQ(reg.status, 0) << reg.err;
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  for (const std::string &f : desktop_files()) {
    program_result v = tool({"desktop-file-validate", f});
    EXPECT_EQ(v.status, 0) << f << ": " << v.out << v.err;
  }
  const std::string long_mime = "application/x-qx-" + std::string(91, 'l');
  struct row {
    const char *name;
    std::string mime;
  } rows[] = {
      {"one.exe", "application/x-qx-my--app-----co--50--prog"},
      {"two.exe", "application/x-qx-caf--prog"},
      {"four.exe", "application/x-qx-editor-prog-2"},
      {"edit.exe", "application/x-qx-editor-prog"},
  };
  for (const row &r : rows) EXPECT_EQ(content_type(r.name), r.mime) << r.name;
  std::string three = content_type("three.exe");
  EXPECT_EQ(three.size(), std::string("application/x-qx-").size() + 100) << three;
  EXPECT_EQ(three.compare(0, long_mime.size(), long_mime), 0) << three;
  const std::string package = read_file(data + "/mime/packages/qx-types.xml");
  EXPECT_NE(package.find("<comment>My \"App\" &amp; &lt;Co&gt; 50%</comment>"), std::string::npos);
  EXPECT_NE(package.find("<comment>Caf\xef\xbf\xbd</comment>"), std::string::npos);
  EXPECT_NE(read_file(data + "/applications/qx-my--app-----co--50--prog.desktop")
                .find("\nName=My \"App\" & <Co> 50%\n"),
            std::string::npos);
}

TEST_F(XdgSync, GlobWeightsMakeTheStackPickWhatTheLookupPicks) {
  // Patterns that nemvowintegrate does not write: longer and shorter suffixes, other
  // globs of different ages, an exact name.
  setenv("QX_USER_DB", db.c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_namespace types = qx_get_namespace_id("Types"), names = qx_get_namespace_id("Files");
  const auto add = add_entry;
  // Extensions the system does not type: those it does stay the system's.
  for (const char *t : {"qz-file", "tqz-file", "r-glob", "re-glob", "exact-file"})
    add(types, {{"TYPE_NAME", t}, {"TYPE_OPEN", "nemvo -s $FILE"}});
  const std::vector<std::pair<const char *, const char *>> files_in_order = {
      {"*.qz", "qz-file"}, {"*.tar.qz", "tqz-file"},     {"r*", "r-glob"},
      {"re*", "re-glob"},  {"exact.name", "exact-file"}, {"back\\slash.name", "exact-file"}};
  for (const auto &f : files_in_order) add(names, {{"FNS_FILENAME", f.first}, {"FNS_TYPE", f.second}});
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_end(), QX_OK);
  program_result sync = qx({"xdg-sync"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  // GLib matches no glob with a backslash in it: the name is left out, and said so.
  EXPECT_EQ(sync.err, "qx xdg-sync: file name not published (no glob can hold it): back\\\\slash.name\n");
  for (const char *name : {"a.tar.qz", "b.qz", "C.TAR.QZ", "re.qz", "rabc.q9q", "reabc.q9q", "REABC.Q9Q",
                           "exact.name", "EXACT.NAME", "setup.ini"}) {
    program_result t = qx({"type", name});
    ASSERT_EQ(t.status, 0) << name << ": " << t.err;
    std::string type = t.out.substr(t.out.find(": ") + 2);
    type.pop_back();
    for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(content_type(name), "application/x-qx-" + type) << name;
  }
}

TEST_F(XdgSync, IndexToolsMissingOrFailingAreNoticedAndRunAgainLater) {
  // Only a failing update-mime-database on PATH: the other two tools are missing.
  const std::string tools = dir / "tools";
  fs::create_directories(tools);
  write_file(tools + "/update-mime-database", "#!/bin/sh\nexit 3\n");
  chmod((tools + "/update-mime-database").c_str(), 0755);
  env_changes e = env();
  e["PATH"] = tools;
  std::vector<std::string> args = {QX_BIN, "xdg-sync"};
  program_result r = run_program(args, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qx xdg-sync: update-mime-database failed on " + data + "/mime\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("qx xdg-sync: update-desktop-database not found; " + data +
                       "/applications is not indexed\n"),
            std::string::npos)
      << r.err;
  std::string manifest = read_file(data + "/qx/xdg-sync.manifest");
  EXPECT_NE(manifest.find("stale mime\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("stale applications\n"), std::string::npos) << manifest;
  // With the real tools the next sync indexes what was left, though no file changed.
  program_result again = qx({"xdg-sync"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("run update-mime-database " + data + "/mime\n"), std::string::npos)
      << again.out;
  EXPECT_EQ(read_file(data + "/qx/xdg-sync.manifest").find("stale"), std::string::npos);
  EXPECT_EQ(content_type("setup.ini"), "application/x-qx-ini-file");
}

TEST_F(XdgSync, OptionsNameTheHomesAndALinkedMimeappsStaysALink) {
  const std::string other_data = dir / "d2", other_config = dir / "c2", dotfiles = dir / "dotfiles";
  fs::create_directories(other_config);
  fs::create_directories(dotfiles);
  write_file(dotfiles + "/mimeapps.list", user_mimeapps);
  chmod((dotfiles + "/mimeapps.list").c_str(), 0600);
  ASSERT_EQ(symlink((dotfiles + "/mimeapps.list").c_str(), (other_config + "/mimeapps.list").c_str()), 0);
  program_result r = qx({"xdg-sync", "--data-home", other_data, "--config-home=" + other_config});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(other_data + "/applications/qx-editor-prog.desktop"));
  EXPECT_FALSE(file_exists(data + "/applications"));
  struct stat st;
  ASSERT_EQ(lstat((other_config + "/mimeapps.list").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((dotfiles + "/mimeapps.list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(
      read_file(dotfiles + "/mimeapps.list").find("application/x-qx-editor-prog=qx-editor-prog.desktop\n"),
      std::string::npos);
}

TEST_F(XdgSync, UsageErrorsAndAMissingHome) {
  struct row {
    std::vector<std::string> args;
    int status;
    const char *err;
  } rows[] = {
      {{"xdg-sync", "extra"}, 2, "qx xdg-sync: unexpected argument 'extra'\n"},
      {{"xdg-sync", "--bogus"}, 2, "qx xdg-sync: unknown option '--bogus'\n"},
      {{"xdg-sync", "--data-home"}, 2, "qx xdg-sync: --data-home needs a value\n"},
      {{"xdg-sync", "--dry-run=1"}, 2, "qx xdg-sync: --dry-run takes no value\n"},
  };
  for (const row &r : rows) {
    program_result got = qx(r.args);
    EXPECT_EQ(got.status, r.status) << r.args.back();
    EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1), r.err) << r.args.back();
  }
  env_changes e = env();
  e["-HOME"] = "";
  e["-XDG_DATA_HOME"] = "";
  e.erase("HOME");
  e.erase("XDG_DATA_HOME");
  program_result no_home = run_program({QX_BIN, "xdg-sync"}, e);
  EXPECT_EQ(no_home.status, 2);
  EXPECT_EQ(no_home.err, "qx xdg-sync: HOME is not set; give --data-home and --config-home\n");
  EXPECT_FALSE(file_exists(data + "/qx"));
}

TEST_F(XdgSync, SystemTypesStayTheSystemsAndOurOpenersAreOffered) {
  // Associations of the layer's win.ini for extensions the system types, and one it does not.
  std::string ini = read_file(dir / "nemvo/windows/win.ini");
  ini.insert(ini.find("[fonts]"),
             "png=C:\\APPS\\PAINT.EXE ^.png\nhtml=C:\\APPS\\EDIT.EXE ^.html\nzzq=notepad.exe ^.zzq\n");
  write_file(dir / "nemvo/windows/win.ini", ini);
  ASSERT_EQ(install("view.cmd", {"VIEW"}).status, 0);
  write_file(
      config + "/mimeapps.list",
      "[Default Applications]\ntext/html=browser.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n");
  fs::create_directories(data + "/applications");
  write_file(data + "/applications/browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Browser\nExec=nemvo %u\nMimeType=text/html;\n");
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(content_type("a.png"), "image/png");
  EXPECT_EQ(content_type("a.html"), "text/html");
  EXPECT_EQ(content_type("a.zzq"), "application/x-qx-zzq-file");
  EXPECT_EQ(qx({"type", "a.png"}).out, "a.png: png-file\n");  // our own database keeps its pattern
  const std::string package = read_file(data + "/mime/packages/qx-types.xml");
  EXPECT_EQ(package.find("png"), std::string::npos);
  EXPECT_EQ(package.find("html"), std::string::npos);
  program_result png = tool({"gio", "mime", "image/png"});
  EXPECT_NE(png.out.find("\tqx-png-file.desktop\n"), std::string::npos) << png.out;
  EXPECT_EQ(tool({"xdg-mime", "query", "default", "image/png"}).out,
            "qx-png-file.desktop\n");  // the user had none
  program_result html = tool({"gio", "mime", "text/html"});
  EXPECT_NE(html.out.find("Default application for “text/html”: browser.desktop\n"), std::string::npos)
      << html.out;
  EXPECT_NE(html.out.find("\tqx-html-file.desktop\n"), std::string::npos) << html.out;
  std::string list = read_file(config + "/mimeapps.list");
  for (const char *line :
       {"\ntext/html=browser.desktop\n", "\nimage/png=qx-png-file.desktop\n",
        "\nimage/png=eog.desktop;qx-png-file.desktop;\n", "\ntext/html=qx-html-file.desktop;\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << " in " << list;
  EXPECT_EQ(list.find("text/html=qx-html-file.desktop\n"), std::string::npos) << list;
  // Removal takes back only our lines; the published home follows by itself.
  program_result removed = qx({"remove", "png-file", "html-file"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "");
  list = read_file(config + "/mimeapps.list");
  EXPECT_EQ(list.find("qx-png-file"), std::string::npos) << list;
  EXPECT_EQ(list.find("qx-html-file"), std::string::npos) << list;
  EXPECT_NE(list.find("\ntext/html=browser.desktop\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\nimage/png=eog.desktop;\n"), std::string::npos) << list;
  EXPECT_FALSE(file_exists(data + "/applications/qx-png-file.desktop"));
  EXPECT_EQ(content_type("a.png"), "image/png");
}

TEST_F(XdgSync, APublishedHomeFollowsRunsAndRemovalsUntilTurnedOff) {
  // Never published: a run publishes nothing.
  ASSERT_EQ(install("first.cmd", {"FIRST"}).status, 0);
  EXPECT_FALSE(file_exists(data + "/qx/xdg-sync.manifest"));
  EXPECT_FALSE(file_exists(data + "/mime"));
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  program_result run = install("newer.cmd", {"NEWER"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(content_type("newer.exe"), "application/x-qx-newer-prog");
  EXPECT_TRUE(file_exists(data + "/applications/qx-newer-prog.desktop"));
  program_result removed = qx({"remove", "NEWER-prog"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(content_type("newer.exe"), "application/x-ms-dos-executable");  // the system's again
  EXPECT_FALSE(file_exists(data + "/applications/qx-newer-prog.desktop"));
  EXPECT_EQ(qx({"xdg-sync"}).out, "");  // nothing left to do

  // A sync that fails after a run is one line; the run succeeded and its request is done.
  const std::string mimeapps = config + "/mimeapps.list";
  unlink(mimeapps.c_str());
  fs::create_directories(mimeapps);
  program_result failed = install("third.cmd", {"THIRD"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  EXPECT_NE(failed.err.find(mimeapps + ": not a regular file"), std::string::npos) << failed.err;
  EXPECT_FALSE(file_exists(dir / "layer/third.cmd"));
  EXPECT_EQ(qx({"xdg-sync"}).status, 2);  // the same trouble, asked for outright
  fs::remove(mimeapps);

  // Off: everything published goes, and later changes publish nothing, even while an
  // index tool that failed leaves the manifest behind for the next sync to finish.
  const std::string tools = dir / "tools";
  fs::create_directories(tools);
  write_file(tools + "/update-mime-database", "#!/bin/sh\nexit 3\n");
  chmod((tools + "/update-mime-database").c_str(), 0755);
  env_changes failing = env();
  failing["PATH"] = tools + ":" + failing["PATH"];
  EXPECT_EQ(run_program({QX_BIN, "xdg-sync", "--off"}, failing).status, 1);
  EXPECT_TRUE(desktop_files().empty());
  ASSERT_EQ(install("between.cmd", {"BETWEEN"}).status, 0);
  EXPECT_TRUE(desktop_files().empty());
  program_result off = qx({"xdg-sync", "--off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_TRUE(desktop_files().empty());
  EXPECT_FALSE(file_exists(data + "/mime/packages/qx-types.xml"));
  EXPECT_FALSE(file_exists(data + "/qx/xdg-sync.manifest"));
  EXPECT_EQ(read_file(mimeapps).find("qx-"), std::string::npos);
  ASSERT_EQ(install("fourth.cmd", {"FOURTH"}).status, 0);
  EXPECT_TRUE(desktop_files().empty());
}

TEST_F(XdgSync, AMissingDatabaseNamedOutrightChangesNothing) {
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  const auto before = snapshot();
  const std::string missing = dir / "typo.qxdb";
  env_changes by_variable = env();
  by_variable["QX_USER_DB"] = missing;
  for (const program_result &r :
       {qx({"--db", missing, "xdg-sync"}), run_program({QX_BIN, "xdg-sync"}, by_variable)}) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qx xdg-sync: no database at " + missing + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(file_exists(missing));
}

TEST_F(XdgSync, OpenersLaunchedWithAndWithoutAFileRunTheOpenVector) {
  // Besides the example's: the file inside a word and twice, which takes the script.
  add_types({{"*.qq1", "inword-file"}}, "nemvo --in=$FILE.bak $FILE");
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  const std::map<std::string, std::string> file_of = {
      {"qx-editor-prog.desktop", "edit.exe"},   {"qx-paint-prog.desktop", "paint.exe"},
      {"qx-letter-file.desktop", "letter.wri"}, {"qx-doc-file.desktop", "letter.doc"},
      {"qx-bmp-file.desktop", "a.bmp"},         {"qx-wri-file.desktop", "other.wri"},
      {"qx-ini-file.desktop", "setup.ini"},     {"qx-inword-file.desktop", "a.qq1"}};
  ASSERT_EQ(desktop_files().size(), file_of.size());
  for (const std::string &desktop : desktop_files()) {
    const std::string name = fs::path(desktop).filename();
    const std::string path = files + "/" + file_of.at(name);
    write_file(path, "qx test\n");
    std::vector<std::string> want = print_vector(path);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want[0], "nemvo") << name;  // the stand-in records its arguments
    want.erase(want.begin());
    EXPECT_EQ(launched({"gio", "launch", desktop, path}), want) << name;
    // Without a file the launcher drops %f; a command that takes none is unchanged, and
    // in the script every stored word keeps its place, the file empty.
    std::vector<std::string> without;
    for (const std::string &a : want)
      if (a != path) without.push_back(a);
    if (name == "qx-inword-file.desktop") without = {"--in=.bak", ""};
    EXPECT_EQ(launched({"gio", "launch", desktop}), without) << name;
  }
}

// GTK under a virtual X server, as file views draw a file: each example file's icon at
// the sizes of list and grid views is ours, from an image at least that large.
TEST_F(XdgSync, GtkDrawsOurIconsAtEverySizeAViewAsks) {
  const char *python = "/usr/bin/python3";
  if (run_program({"/bin/sh", "-c", "command -v xvfb-run >/dev/null"}).status != 0 ||
      run_program({python, "-c", "import gi"}).status != 0)
    GTEST_SKIP() << "xvfb-run or python3-gi is not installed";
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  // Our types with our icons; a system type keeps the theme's icon.
  const std::map<std::string, std::string> icon_of = {{"edit.exe", "application-x-qx-editor-prog"},
                                                      {"paint.exe", "application-x-qx-paint-prog"},
                                                      {"letter.wri", "application-x-qx-letter-file"},
                                                      {"letter.doc", ""}};
  std::vector<std::string> args = {
      "xvfb-run", "-a", python, std::string(TEST_DATA_DIR) + "/gtk_icon_lookup.py", "", "16,32,48,64"};
  for (const auto &f : icon_of) {
    write_file(files + "/" + f.first, "qx test\n");
    args.push_back(files + "/" + f.first);
  }
  for (const char *version : {"3", "4"}) {
    args[4] = version;
    program_result r = tool(args);
    if (r.status == 3 || r.err.find("xvfb-run: error") != std::string::npos)
      GTEST_SKIP() << "no display: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (size_t i = 0; i < r.out.size();) {
      size_t nl = r.out.find('\n', i);
      std::string line = r.out.substr(i, nl - i);
      i = nl + 1;
      ++lines;
      // FILE SIZE ICON WIDTH
      std::vector<std::string> f;
      for (size_t j = 0; j <= line.size();) {
        size_t tab = line.find('\t', j);
        f.push_back(line.substr(j, tab == std::string::npos ? std::string::npos : tab - j));
        if (tab == std::string::npos) break;
        j = tab + 1;
      }
      ASSERT_EQ(f.size(), 4u) << line;
      const std::string &icon = icon_of.at(fs::path(f[0]).filename());
      const std::string ours =
          data + "/icons/hicolor/" + f[1] + "x" + f[1] + "/mimetypes/" + icon + ".png";
      if (icon.empty())
        EXPECT_EQ(f[2].find(data), std::string::npos) << "GTK " << version << ": " << line;
      else
        EXPECT_EQ(f[2], ours) << "GTK " << version << ": " << line;
      EXPECT_GE(std::stoi(f[3]), std::stoi(f[1])) << "GTK " << version << ": " << line;
    }
    EXPECT_EQ(lines, icon_of.size() * 4) << r.out;
  }
}

}  // namespace
