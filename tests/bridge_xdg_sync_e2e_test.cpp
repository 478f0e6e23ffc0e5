// SPDX-License-Identifier: MIT
// qx xdg-sync against the real freedesktop tools: the database comes from the real
// nemvowintegrate run on the bundled example, the sync writes into throwaway data and
// config homes, and gio, xdg-mime, xdg-open, gtk-launch and desktop-file-validate read
// them back. The tools see only those homes and the tests' own system data
// (tests/data/xdg), but for one test on the machine's own.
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
#include "tests/support/qx_session.h"

namespace {

using test_support::env_changes;
using test_support::file_exists;
using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;
namespace fs = std::filesystem;

// The distribution's applications menu (lxmenu-data), which scripts/install-deps brings.
const char distribution_menu[] = "/etc/xdg/menus/lxde-applications.menu";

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
  ASSERT_TRUE(test_support::add_text_entry(ns, attrs));
}

class XdgSync : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string home = dir / "home", data = dir / "data", config = dir / "config", files = dir / "files",
              bin = dir / "bin", record = dir / "argv", db = dir / "user.qxdb", system = dir / "system";

  void SetUp() override {
    // The system's MIME data, applications and icon theme are the tests' own, compiled
    // here, so that what a machine has installed (a file manager's extra globs, its
    // applications) changes nothing.
    fs::copy(std::string(TEST_DATA_DIR) + "/xdg", system, fs::copy_options::recursive);
    for (const char *tool : {"update-mime-database", "update-desktop-database"}) {
      const std::string area = system + (tool[7] == 'm' ? "/mime" : "/applications");
      program_result r = run_program({"/usr/bin/env", tool, area});
      ASSERT_EQ(r.status, 0) << tool << ": " << r.err;
    }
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
            {"XDG_DATA_DIRS", system},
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
    return launched(command, env());
  }
  std::vector<std::string> launched(std::vector<std::string> command, const env_changes &e) {
    unlink(record.c_str());
    command.insert(command.begin(), "/usr/bin/env");
    program_result r = run_program(command, e);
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

  // The vector of qx open --print, one argument a line, a quoted one unquoted.
  std::vector<std::string> print_vector(const std::string &path) {
    program_result r = qx({"open", "--print", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (size_t i = 0, nl; i < r.out.size(); i = nl + 1) {
      nl = r.out.find('\n', i);
      out.push_back(test_support::unquoted(r.out.substr(i, nl - i)));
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

  // The openers of types, or the launchers of program items.
  std::vector<std::string> desktop_files(bool items = false) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(data + "/applications")) {
      const std::string name = e.path().filename();
      if (name.rfind("qx-", 0) == 0 && (name.rfind("qx-item_", 0) == 0) == items) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> item_files() { return desktop_files(true); }

  // The application menu as a real menu parser (pyxdg's) reads it over the distribution's
  // applications.menu, which sees only that file, the homes and an empty system data
  // folder: one row per entry, its submenu path (the <Name>s), desktop file id, Name,
  // Icon and Exec.
  struct menu_row {
    std::string path, id, name, icon, exec;
  };
  std::vector<menu_row> menu_entries() {
    if (!file_exists(distribution_menu)) {
      ADD_FAILURE() << distribution_menu << " is missing: scripts/install-deps installs lxmenu-data";
      return {};
    }
    const std::string menus = dir / "xdg-config/menus";
    fs::create_directories(menus);
    fs::create_directories(dir / "xdg-data");
    fs::copy_file(distribution_menu, menus + "/applications.menu", fs::copy_options::overwrite_existing);
    write_file(
        dir / "menu.py",
        "import xdg.Menu\n"
        "def walk(menu, path):\n"
        "    for e in menu.getEntries():\n"
        "        if isinstance(e, xdg.Menu.Menu):\n"
        "            walk(e, path + [e.Name])\n"
        "        elif isinstance(e, xdg.Menu.MenuEntry):\n"
        "            d = e.DesktopEntry\n"
        "            for f in ['/'.join(path), e.DesktopFileID, d.getName(), d.getIcon(), d.getExec()]:\n"
        "                print(f, end='\\0')\n"
        "walk(xdg.Menu.parse(), [])\n");
    env_changes e = env();
    e["XDG_CONFIG_DIRS"] = dir / "xdg-config";
    e["XDG_DATA_DIRS"] = dir / "xdg-data";
    e["-XDG_MENU_PREFIX"] = "";
    program_result r = run_program({"/usr/bin/python3", dir / "menu.py"}, e);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> f;  // five fields an entry, each NUL-terminated
    for (size_t i = 0, nul; (nul = r.out.find('\0', i)) != std::string::npos; i = nul + 1)
      f.push_back(r.out.substr(i, nul - i));
    std::vector<menu_row> rows;
    for (size_t i = 0; i + 5 <= f.size(); i += 5)
      rows.push_back({f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4]});
    return rows;
  }
  // The layer's submenu: desktop file id to its row.
  std::map<std::string, menu_row> layer_menu() {
    std::map<std::string, menu_row> out;
    for (const menu_row &r : menu_entries())
      if (r.id.rfind("qx-", 0) == 0) {
        EXPECT_EQ(r.path, "Nemvo") << r.id;  // in no other submenu
        out[r.id] = r;
      }
    return out;
  }

  // What desktop-file-validate says of a file, less the one hint a launcher of ours
  // draws by design: its only category is the layer's own, which keeps it out of every
  // other submenu.
  std::string validate(const std::string &path) {
    program_result v = tool({"desktop-file-validate", path});
    std::string out;
    for (size_t i = 0; i < v.out.size();) {
      size_t nl = v.out.find('\n', i);
      std::string line = v.out.substr(i, nl == std::string::npos ? std::string::npos : nl + 1 - i);
      i = nl == std::string::npos ? v.out.size() : nl + 1;
      if (line.find(": hint: value \"X-Nemvo;\" for key \"Categories\"") == std::string::npos) out += line;
    }
    return (v.status == 0 ? "" : "status " + std::to_string(v.status) + ": ") + out + v.err;
  }
};

TEST_F(XdgSync, PeersSeeOurTypesOpenersAndDefaults) {
  // A new user: no mimeapps.list of their own.
  unlink((config + "/mimeapps.list").c_str());
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");

  struct row {
    const char *name;
    const char *type;  // the database's type of the name
    const char *mime;  // the stack's: ours, or the system's for an extension it types
    const char *app;   // the default: ours for our types, the system's for its own
  } rows[] = {
      {"letter.doc", "doc-file", "application/msword", "fixture-office.desktop"},
      {"LETTER.DOC", "doc-file", "application/msword", "fixture-office.desktop"},
      {"a.bmp", "bmp-file", "image/bmp", "fixture-viewer.desktop"},
      {"edit.exe", "Editor-prog", "application/x-qx-editor-prog", "qx-editor-prog.desktop"},
      {"EDIT.EXE", "Editor-prog", "application/x-qx-editor-prog", "qx-editor-prog.desktop"},
      {"letter.wri", "Letter-file", "application/x-qx-letter-file", "qx-letter-file.desktop"},
      // Nothing else opens it here: ours is the only one, and so GLib's choice.
      {"other.WRI", "wri-file", "application/x-mswrite", "qx-wri-file.desktop"},
      {"paint.exe", "Paint-prog", "application/x-qx-paint-prog", "qx-paint-prog.desktop"},
      {"setup.ini", "ini-file", "application/x-qx-ini-file", "qx-ini-file.desktop"},
  };
  for (const row &r : rows) {
    const std::string mime = r.mime, app = r.app;
    EXPECT_EQ(content_type(r.name), mime) << r.name;
    EXPECT_EQ(qx({"type", r.name}).out, std::string(r.name) + ": " + r.type + "\n");
    std::string desktop = "qx-" + std::string(r.type) + ".desktop";
    for (char &c : desktop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    program_result q = tool({"xdg-mime", "query", "default", mime});
    EXPECT_EQ(q.out, app + "\n") << r.name << ": " << q.err;
    program_result g = tool({"gio", "mime", mime});
    EXPECT_NE(g.out.find(": " + app + "\n"), std::string::npos) << r.name << ": " << g.out;
    EXPECT_NE(g.out.find("\t" + desktop + "\n"), std::string::npos) << r.name << ": " << g.out;  // offered
  }
  // Openers carry the names people know: the registered program's, else the file's.
  for (const auto &[entry, name] :
       std::map<std::string, std::string>{{"qx-doc-file.desktop", "Editor"},
                                          {"qx-bmp-file.desktop", "Paint"},
                                          {"qx-wri-file.desktop", "Write (write.exe)"},
                                          {"qx-ini-file.desktop", "Notepad (notepad.exe)"},
                                          {"qx-editor-prog.desktop", "Editor"},
                                          {"qx-letter-file.desktop", "Letter"}}) {
    const std::string text = read_file(data + "/applications/" + entry);
    EXPECT_NE(text.find("\nName=" + name + "\nComment=Windows program, run by the Nemvo layer\n"),
              std::string::npos)
        << text;
  }
  for (const std::string &f : desktop_files()) EXPECT_EQ(validate(f), "") << f;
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
  write_file(config + "/mimeapps.list",
             "[Default Applications]\napplication/msword=qx-doc-file.desktop\n");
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
  // The comment, 7 desktop entries, 5 icons at 7 sizes, the package; 6 defaults (4 of
  // our types, and the system's own kept for 2 of its types) and 3 added associations;
  // the menu: 3 launchers, their 3 icons at 7 sizes, the menu and .directory files and
  // the sums of those 5.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'),
            1 + 7 + 5 * 7 + 1 + 6 + 3 + 3 + 3 * 7 + 2 + 5)
      << manifest;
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
      "application/msword=fixture-office.desktop\n"
      "application/x-qx-editor-prog=qx-editor-prog.desktop\n"
      "application/x-qx-ini-file=qx-ini-file.desktop\n"
      "application/x-qx-letter-file=qx-letter-file.desktop\n"
      "application/x-qx-paint-prog=qx-paint-prog.desktop\n"
      "image/bmp=fixture-viewer.desktop\n";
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
       {"application/msword=fixture-office.desktop\n", "application/msword=qx-doc-file.desktop;\n"})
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
  EXPECT_EQ(sync.err, "qx xdg-sync: file name not published (no glob can hold it): back\\slash.name\n");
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
  // The user had none, and named one that is not installed: the system's stays.
  EXPECT_EQ(tool({"xdg-mime", "query", "default", "image/png"}).out, "fixture-viewer.desktop\n");
  EXPECT_EQ(tool({"gio", "mime", "image/png"})
                .out.find("Default application for “image/png”: fixture-viewer.desktop\n"),
            0u);
  program_result html = tool({"gio", "mime", "text/html"});
  EXPECT_NE(html.out.find("Default application for “text/html”: browser.desktop\n"), std::string::npos)
      << html.out;
  EXPECT_NE(html.out.find("\tqx-html-file.desktop\n"), std::string::npos) << html.out;
  std::string list = read_file(config + "/mimeapps.list");
  for (const char *line :
       {"\ntext/html=browser.desktop\n", "\nimage/png=fixture-viewer.desktop\n",
        "\nimage/png=eog.desktop;qx-png-file.desktop;\n", "\ntext/html=qx-html-file.desktop;\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << " in " << list;
  EXPECT_EQ(list.find("text/html=qx-html-file.desktop\n"), std::string::npos) << list;
  // Made the default outright, ours stays it through later syncs, as a user's own line.
  program_result made = qx({"xdg-sync", "--default", "image/png"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(
      made.out,
      config +
          "/mimeapps.list: replace image/png=fixture-viewer.desktop by image/png=qx-png-file.desktop\n");
  EXPECT_EQ(qx({"xdg-sync"}).out, "");
  EXPECT_EQ(tool({"gio", "mime", "image/png"})
                .out.find("Default application for “image/png”: qx-png-file.desktop\n"),
            0u);
  program_result not_offered = qx({"xdg-sync", "--default", "text/plain"});
  EXPECT_EQ(not_offered.status, 2);
  EXPECT_EQ(not_offered.err,
            "qx xdg-sync: no opener of ours is offered for text/plain; nothing changed\n");
  // Removal takes back only our lines, and any line naming an opener that is gone; the
  // published home follows by itself.
  program_result removed = qx({"remove", "png-file", "html-file"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "");
  list = read_file(config + "/mimeapps.list");
  EXPECT_EQ(list.find("qx-png-file"), std::string::npos) << list;
  EXPECT_EQ(list.find("image/png="), list.find("image/png=eog.desktop;"))
      << list;  // no default line for it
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

// Every opener a desktop has runs what qx open prints: gio, xdg-open in its generic mode
// (which splits Exec at blanks itself, and reaches it through xdg-mime and File::MimeInfo),
// GLib's launcher and gtk-launch (under a virtual X server), with and without a file.
TEST_F(XdgSync, EveryOpenerRunsWhatQxOpenPrints) {
  // Besides the example's: quotes and backslashes, which xdg-open's own parser mangled
  // in a shell's words, and the file inside a word and twice.
  add_types({{"*.qqq", "view-file"}}, "nemvo -s 'c:\\apps\\view.exe' \"a  b\" $FILE");
  add_types({{"*.qq1", "inword-file"}}, "nemvo --in=$FILE.bak $FILE");
  // The user made ours the default for two system types, as a file manager does it.
  write_file(
      config + "/mimeapps.list",
      "[Default Applications]\napplication/msword=qx-doc-file.desktop\nimage/bmp=qx-bmp-file.desktop\n");
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  const std::map<std::string, std::string> file_of = {
      {"qx-editor-prog.desktop", "edit.exe"},   {"qx-paint-prog.desktop", "paint.exe"},
      {"qx-letter-file.desktop", "letter.wri"}, {"qx-doc-file.desktop", "it's a \"b\" $c.doc"},
      {"qx-bmp-file.desktop", "a b.bmp"},       {"qx-wri-file.desktop", "other.wri"},
      {"qx-ini-file.desktop", "-rf setup.ini"}, {"qx-view-file.desktop", "t.qqq"},
      {"qx-inword-file.desktop", "a.qq1"}};
  ASSERT_EQ(desktop_files().size(), file_of.size());
  const bool have_x = run_program({"/bin/sh", "-c", "command -v xvfb-run >/dev/null"}).status == 0;
  env_changes generic = env();  // xdg-open asks xdg-mime only with a display to open on
  generic["DISPLAY"] = ":0";
  for (const std::string &desktop : desktop_files()) {
    const std::string name = fs::path(desktop).filename();
    const std::string path = files + "/" + file_of.at(name);
    write_file(path, "qx test\n");
    std::vector<std::string> want = print_vector(path);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want[0], "nemvo") << name;  // the stand-in records its arguments
    want.erase(want.begin());
    EXPECT_EQ(opened_with(path), want) << name << ": gio open";
    EXPECT_EQ(launched({"xdg-open", path}, generic), want) << name << ": xdg-open";
    EXPECT_EQ(launched({"gio", "launch", desktop, path}), want) << name << ": gio launch";
    if (have_x) {
      EXPECT_EQ(launched({"xvfb-run", "-a", "gtk-launch", name, path}), want) << name << ": gtk-launch";
    }
  }
  // A document given to a program's entry opens with that program; without a file (a
  // menu) the program starts alone.
  const std::string report = files + "/report.doc";
  write_file(report, "qx test\n");
  EXPECT_EQ(launched({"gio", "launch", data + "/applications/qx-editor-prog.desktop", report}),
            (std::vector<std::string>{"-s", "c:\\apps\\edit.exe", report}));
  EXPECT_EQ(launched({"gio", "launch", data + "/applications/qx-editor-prog.desktop"}),
            (std::vector<std::string>{"-s", "c:\\apps\\edit.exe"}));
  EXPECT_EQ(launched({"gio", "launch", data + "/applications/qx-paint-prog.desktop"}),
            (std::vector<std::string>{"-s", "paint.exe", "/n"}));

  // A session whose PATH lacks the layer's folder still shows and runs our openers
  // (qx by absolute path), and qx says that nemvo is missing, also as a notification.
  const std::string tools = dir / "tools", said = dir / "notified";
  fs::create_directories(tools);
  write_file(tools + "/notify-send",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"" + said + "\"\n");
  chmod((tools + "/notify-send").c_str(), 0755);
  env_changes no_layer = env();
  no_layer["PATH"] = tools + ":/usr/bin:/bin";
  no_layer["DISPLAY"] = ":0";
  const std::string exe = files + "/edit.exe";
  program_result g =
      run_program({"/usr/bin/env", "gio", "mime", "application/x-qx-editor-prog"}, no_layer);
  EXPECT_NE(g.out.find("Default application for “application/x-qx-editor-prog”: qx-editor-prog.desktop\n"),
            std::string::npos)
      << g.out;
  for (const std::vector<std::string> &opener :
       {std::vector<std::string>{"gio", "open", exe}, {"xdg-open", exe}}) {
    unlink(said.c_str());
    unlink(record.c_str());
    std::vector<std::string> command = opener;
    command.insert(command.begin(), "/usr/bin/env");
    program_result r = run_program(command, no_layer);
    for (int i = 0; i < 400 && !file_exists(said); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(
        read_file(said),
        "--app-name=qx\n--icon=dialog-error\nCannot open edit.exe\ncannot run nemvo: not found on PATH (" +
            tools + ":/usr/bin:/bin)\n")
        << opener[0] << ": " << r.err;
    EXPECT_FALSE(file_exists(record)) << opener[0];
  }
  program_result direct = run_program({QX_BIN, "open", "--notify", exe}, no_layer);
  EXPECT_EQ(direct.status, 127);
  EXPECT_EQ(direct.err, "qx open: cannot run nemvo: not found on PATH (" + tools + ":/usr/bin:/bin)\n");
}

// qx xdg-sync --check says what GLib resolves for each registration and why it differs.
TEST_F(XdgSync, CheckSaysWhatTheDesktopSeesAndWhy) {
  program_result unpublished = qx({"xdg-sync", "--check"});
  EXPECT_EQ(unpublished.status, 1);
  EXPECT_EQ(unpublished.out.rfind("not published in " + data + ": ", 0), 0u) << unpublished.out;
  write_file(config + "/mimeapps.list",
             "[Default Applications]\napplication/x-qx-ini-file=mine.desktop\n");
  fs::create_directories(data + "/applications");
  write_file(data + "/applications/mine.desktop",
             "[Desktop Entry]\nType=Application\nName=Mine\nExec=false %f\n");
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  program_result r = qx({"xdg-sync", "--check"});
  EXPECT_EQ(r.status, 1) << r.err;  // system types differ, by design
  EXPECT_EQ(r.err, "");
  const std::string icons = data + "/icons/hicolor/48x48/mimetypes/";
  for (
      const std::string &line :
      {"edit.exe (Editor-prog): type application/x-qx-editor-prog, default qx-editor-prog.desktop, opener "
       "qx-editor-prog.desktop offered, icon at 48 px application-x-qx-editor-prog (" +
           icons + "application-x-qx-editor-prog.png)\nexample.bmp",
       std::string(
           "example.doc (doc-file): type application/msword, default fixture-office.desktop, opener "
           "qx-doc-file.desktop offered, icon at 48 px none\n  differs: application/msword is a system "
           "type: our opener is offered for it, not made its default\n"),
       std::string("example.ini (ini-file): type application/x-qx-ini-file, default mine.desktop, opener "
                   "qx-ini-file.desktop offered, icon at 48 px none\n  differs: your own default for "
                   "application/x-qx-ini-file is mine.desktop\n"),
       std::string(
           "  differs: application/x-mswrite is a system type that nothing else here opens: the desktop takes our "
           "opener, which the sync never makes its default\n")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  // A session without the layer's folder on PATH, and an opener whose file went.
  unlink((data + "/applications/qx-paint-prog.desktop").c_str());
  env_changes no_layer = env();
  no_layer["PATH"] = "/usr/bin:/bin";
  program_result without = run_program({QX_BIN, "xdg-sync", "--check"}, no_layer);
  EXPECT_EQ(without.status, 1);
  for (const std::string &line :
       {"opener qx-paint-prog.desktop hidden, icon at 48 px application-x-qx-paint-prog (" + icons +
            "application-x-qx-paint-prog.png)\n  differs: qx-paint-prog.desktop is missing from " + data +
            "/applications\n",
        std::string("  differs: nemvo is not on PATH: opening it fails (status 127)\n"),
        std::string(
            "\nnemvo is not on PATH (/usr/bin:/bin): is the layer installed, and its folder on the PATH "
            "of the session?\n")})
    EXPECT_NE(without.out.find(line), std::string::npos) << line << "\nin:\n" << without.out;
  EXPECT_EQ(qx({"xdg-sync", "--check", "--off"}).status, 2);
}

// The one test on the machine's own MIME data and applications: whatever a file manager
// or office suite installed, exact names are ours, an extension is ours or stays the
// system's, and a system type's default is never ours while anything else opens it.
TEST_F(XdgSync, OnTheMachinesOwnDataOursIsOfferedAndNeverTakesADefault) {
  env_changes machine = env();
  machine["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  machine["-XDG_CONFIG_DIRS"] = "";
  machine.erase("XDG_CONFIG_DIRS");
  unlink((config + "/mimeapps.list").c_str());
  program_result s = run_program({QX_BIN, "xdg-sync"}, machine);
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char *name :
       {"edit.exe", "paint.exe", "letter.wri", "letter.doc", "a.bmp", "other.wri", "setup.ini"}) {
    SCOPED_TRACE(name);
    const std::string path = files + "/" + name;
    write_file(path, "qx test\n");
    program_result info =
        run_program({"/usr/bin/env", "gio", "info", "-a", "standard::content-type", path}, machine);
    size_t at = info.out.find("standard::content-type: ");
    ASSERT_NE(at, std::string::npos) << info.err;
    const std::string mime = info.out.substr(at + 24, info.out.find('\n', at) - at - 24);
    std::string type = qx({"type", "--brief", name}).out;
    type.pop_back();
    std::string desktop = "qx-" + type + ".desktop";
    for (char &c : desktop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::string(name).find('.') == 4 || std::string(name) == "letter.wri") {
      EXPECT_EQ(mime, "application/x-qx-" + desktop.substr(3, desktop.size() - 11));  // exact names
    }
    program_result apps = run_program({"/usr/bin/env", "gio", "mime", mime}, machine);
    EXPECT_NE(apps.out.find("\t" + desktop + "\n"), std::string::npos) << apps.out;  // offered
    const bool ours = mime.compare(0, 17, "application/x-qx-") == 0;
    // The entries gio lists under "Registered applications:".
    std::vector<std::string> registered;
    size_t from = apps.out.find("Registered applications:\n");
    for (size_t i = from == std::string::npos ? apps.out.size() : apps.out.find('\n', from) + 1;
         i < apps.out.size() && apps.out[i] == '\t'; i = apps.out.find('\n', i) + 1)
      registered.push_back(apps.out.substr(i + 1, apps.out.find('\n', i) - i - 1));
    const bool default_ours = apps.out.find(": " + desktop + "\n") != std::string::npos;
    if (ours || registered.size() == 1) {
      EXPECT_TRUE(default_ours) << apps.out;
    } else {
      EXPECT_FALSE(default_ours) << apps.out;
    }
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
      if (icon.empty()) {  // the tests' theme has no icon for the system's types
        EXPECT_EQ(f[2].find(data), std::string::npos) << "GTK " << version << ": " << line;
        continue;
      }
      EXPECT_EQ(f[2], ours) << "GTK " << version << ": " << line;
      EXPECT_GE(std::stoi(f[3]), std::stoi(f[1])) << "GTK " << version << ": " << line;
    }
    EXPECT_EQ(lines, icon_of.size() * 4) << r.out;
  }
}

}  // namespace

TEST_F(XdgSync, ProgramItemsAreInTheLayersSubmenuAndRunThroughTheLayer) {
  program_result s = qx({"xdg-sync"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  struct row {
    const char *id, *name, *icon, *type, *item;
    std::vector<std::string> argv;  // what nemvo gets
  } rows[] = {
      // By the full path that the association of edit.exe names.
      {"qx-item_editor.desktop",
       "Editor",
       "qx-editor-prog",
       "Editor-prog",
       "edit.exe",
       {"-s", "c:\\apps\\edit.exe"}},
      {"qx-item_paint.desktop",
       "Paint",
       "qx-paint-prog",
       "Paint-prog",
       "paint.exe",
       {"-s", "paint.exe", "/n"}},
      {"qx-item_letter.desktop",
       "Letter",
       "qx-letter-file",
       "Letter-file",
       "letter.wri",
       {"-s", "C:\\APPS\\WRITE.EXE", "C:\\DOCS\\LETTER.WRI"}},
  };
  std::map<std::string, menu_row> menu = layer_menu();
  EXPECT_EQ(menu.size(), sizeof rows / sizeof rows[0]);
  for (const row &r : rows) {
    const menu_row &m = menu[r.id];
    EXPECT_EQ(m.name, r.name) << r.id;
    EXPECT_EQ(m.icon, r.icon) << r.id;
    EXPECT_FALSE(m.exec.empty()) << r.id;
    const std::string desktop = data + "/applications/" + r.id;
    EXPECT_EQ(launched({"gio", "launch", desktop}), r.argv) << r.id << ": " << m.exec;
    // Through qx by absolute path, as every launcher runs.
    EXPECT_EQ(m.exec, std::string(QX_BIN) + " --db=" + db + " open --notify --type=" + r.type +
                          " --item=" + r.item);
    EXPECT_EQ(validate(desktop), "") << r.id;
    const std::string entry = read_file(desktop);
    for (const char *line : {"\nType=Application\n", "\nCategories=X-Nemvo;\n", "\nStartupNotify=true\n",
                             "\nTerminal=false\n", "\nComment=Windows "})
      EXPECT_NE(entry.find(line), std::string::npos) << r.id << ": " << line;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << r.id;
    // The type's own icon, also in the apps context, at every size of the theme.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      const std::string app = read_file(data + "/icons/hicolor/" + dim + "/apps/" + r.icon + ".png");
      EXPECT_FALSE(app.empty()) << r.icon << " " << dim;
      std::string mime_icon = r.icon;
      mime_icon.replace(0, 3, "application-x-qx-");
      EXPECT_EQ(app, read_file(data + "/icons/hicolor/" + dim + "/mimetypes/" + mime_icon + ".png"));
    }
  }
  EXPECT_EQ(validate(data + "/desktop-directories/qx-nemvo.directory"), "");
  // The openers of types stay out of every menu.
  for (const std::string &f : desktop_files())
    EXPECT_NE(read_file(f).find("\nNoDisplay=true\n"), std::string::npos) << f;
}

TEST_F(XdgSync, ItemNamesThatCollideOrNoFileCanCarryGetALauncherEach) {
  // A second Editor (another program), names that fold together, names with what no file
  // name or desktop file carries as it is, one that is no UTF-8, a long one.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"EDIT2.EXE", "Editor"},   {"LOWER.EXE", "editor"},
      {"SLASH.EXE", "a/b ../c"}, {"AMP.EXE", "My \"App\" & <Co> 50% $HOME `x`"},
      {"CAFE.EXE", "Caf\xe9"},   {"LONG.EXE", std::string(200, 'L')},
      {"DASH.EXE", "-"}};
  std::string text;
  for (const auto &i : items)
    text += "[AddItem(C:\\APPS\\" + i.first + "," + i.second + "," + dir / "no.xpm," +
            dir / "no-mask.xpm," + dir / "t5," + dir / "t6,0,0,0,0,0)]\n";
  write_file(dir / "layer/more.cmd", text);
  program_result reg = run_program({NEMVOWINTEGRATE_BIN, dir / "layer/more.cmd"}, env());
  ASSERT_EQ(reg.status, 0) << reg.err;
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);

  std::map<std::string, menu_row> menu = layer_menu();
  EXPECT_EQ(menu.size(), 3 + items.size());
  std::map<std::vector<std::string>, int> launchers_of;  // what nemvo gets: how many launchers give it
  for (const std::string &f : item_files()) {
    const std::string id = fs::path(f).filename();
    for (char c : id.substr(8))  // after "qx-item_": a safe name, never a path
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || std::strchr(".+-", c))
          << id;
    EXPECT_LE(id.size(), 255u);
    EXPECT_TRUE(menu.count(id)) << id;
    EXPECT_EQ(validate(f), "") << id;
    ++launchers_of[launched({"gio", "launch", f})];
  }
  // One launcher per item, each running its own program.
  EXPECT_EQ(launchers_of.size(), 3 + items.size());
  for (const auto &kv : launchers_of) EXPECT_EQ(kv.second, 1) << kv.first.back();
  EXPECT_EQ(menu["qx-item_editor.desktop"].name, "Editor");
  EXPECT_EQ(menu["qx-item_editor-2.desktop"].name, "Editor");
  EXPECT_EQ(menu["qx-item_editor-3.desktop"].name, "editor");
  EXPECT_EQ(menu["qx-item_a-b-..-c.desktop"].name, "a/b ../c");
  EXPECT_EQ(menu["qx-item_my--app-----co--50---home--x-.desktop"].name, "My \"App\" & <Co> 50% $HOME `x`");
  EXPECT_EQ(menu["qx-item_caf-.desktop"].name, "Caf\xef\xbf\xbd");
  EXPECT_EQ(menu["qx-item_-.desktop"].name, "-");
  // Programs without icons get the stock one.
  EXPECT_EQ(menu["qx-item_editor-2.desktop"].icon, "application-x-executable");
}

TEST_F(XdgSync, MenuEntriesAreTakenBackExactlyAndTheUsersMenuEditsStay) {
  // The user's own: a merged menu file, an entry of another program hidden, a .directory.
  const std::map<std::string, std::string> mine = {
      {config + "/menus/applications-merged/mine.menu",
       "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
       "<Menu><Name>Applications</Name><Menu><Name>Mine</Name></Menu></Menu>\r\n"},
      {data + "/applications/browser.desktop",
       "[Desktop Entry]\nType=Application\nName=B\nExec=b\nNoDisplay=true"},
      {data + "/desktop-directories/mine.directory", "[Desktop Entry]\nType=Directory\nName=Mine\n"}};
  for (const auto &f : mine) {
    fs::create_directories(fs::path(f.first).parent_path());
    write_file(f.first, f.second);
  }
  ASSERT_EQ(qx({"xdg-sync"}).status, 0);
  const std::string menu_file = config + "/menus/applications-merged/qx-nemvo.menu";
  const std::string directory = data + "/desktop-directories/qx-nemvo.directory";
  ASSERT_TRUE(file_exists(menu_file));
  auto before = snapshot();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  program_result again = qx({"xdg-sync"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(snapshot(), before);

  // A menu editor hides one of ours in place: that is the user's, and stays.
  const std::string paint = data + "/applications/qx-item_paint.desktop";
  const std::string hidden = read_file(paint) + "NoDisplay=true\n";
  write_file(paint, hidden);
  program_result kept = qx({"xdg-sync"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "");
  EXPECT_EQ(kept.err, "qx xdg-sync: kept " + paint + ": changed since qx xdg-sync wrote it\n");
  EXPECT_EQ(read_file(paint), hidden);
  EXPECT_EQ(layer_menu().count("qx-item_paint.desktop"), 0u);  // hidden, as the user asked

  // Removing a type takes its item's launcher, icons and menu line back, nothing else.
  ASSERT_EQ(qx({"remove", "Editor-prog"}).status, 0);
  EXPECT_FALSE(file_exists(data + "/applications/qx-item_editor.desktop"));
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_FALSE(file_exists(data + "/icons/hicolor/" + dim + "/apps/qx-editor-prog.png")) << dim;
    EXPECT_TRUE(file_exists(data + "/icons/hicolor/" + dim + "/apps/qx-letter-file.png")) << dim;
  }
  std::string menu_text = read_file(menu_file);
  EXPECT_EQ(menu_text.find("qx-item_editor.desktop"), std::string::npos) << menu_text;
  EXPECT_NE(menu_text.find("<Filename>qx-item_letter.desktop</Filename>"), std::string::npos) << menu_text;
  std::map<std::string, menu_row> menu = layer_menu();
  EXPECT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu.count("qx-item_letter.desktop"), 1u);

  // The setting: no menu entries, the types stay; runs keep to it until --menu.
  program_result off = qx({"xdg-sync", "--no-menu"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_TRUE(item_files() == std::vector<std::string>{paint});  // the user's, kept
  EXPECT_FALSE(file_exists(menu_file));
  EXPECT_FALSE(file_exists(directory));
  EXPECT_FALSE(file_exists(data + "/icons/hicolor/48x48/apps/qx-letter-file.png"));
  EXPECT_TRUE(file_exists(data + "/applications/qx-letter-file.desktop"));
  ASSERT_EQ(install("later.cmd", {"LATER"}).status, 0);
  EXPECT_TRUE(file_exists(data + "/applications/qx-later-prog.desktop"));
  EXPECT_FALSE(file_exists(data + "/applications/qx-item_later.desktop"));
  ASSERT_EQ(qx({"xdg-sync", "--menu"}).status, 0);
  EXPECT_TRUE(file_exists(data + "/applications/qx-item_later.desktop"));
  EXPECT_EQ(layer_menu().size(), 2u);                    // Letter and LATER; Paint is still hidden
  ASSERT_EQ(install("again.cmd", {"AGAIN"}).status, 0);  // a run's own sync adds its item
  EXPECT_EQ(layer_menu().count("qx-item_again.desktop"), 1u);

  // Off: the submenu goes; every file of the user's stays byte for byte.
  ASSERT_EQ(qx({"xdg-sync", "--off"}).status, 0);
  EXPECT_FALSE(file_exists(menu_file));
  EXPECT_FALSE(file_exists(directory));
  EXPECT_TRUE(item_files() == std::vector<std::string>{paint});
  EXPECT_EQ(read_file(paint), hidden);
  for (const auto &f : mine) EXPECT_EQ(read_file(f.first), f.second) << f.first;
  EXPECT_TRUE(layer_menu().empty());
  for (const auto &e : fs::recursive_directory_iterator(data + "/icons"))
    EXPECT_EQ(e.path().filename().string().find("qx-"), std::string::npos) << e.path();
}
