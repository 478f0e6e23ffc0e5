# SPDX-License-Identifier: MIT
# Asks GTK (major version argv[1]) for the icon of each file at each size, as a file
# view draws it: the file's content type, its themed icon, the theme's lookup. Prints
# one line per file and size: FILE TAB SIZE TAB ICON-PATH TAB WIDTH.
# Exit status 3 when GTK cannot open the display.
import sys

import gi

version = sys.argv[1]
gi.require_version("Gtk", version + ".0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, Gtk  # noqa: E402

if version == "3":
    if not Gtk.init_check(None)[0]:
        sys.exit(3)
    theme = Gtk.IconTheme.get_default()
else:
    gi.require_version("Gdk", version + ".0")
    from gi.repository import Gdk  # noqa: E402

    if not Gtk.init_check() or Gdk.Display.get_default() is None:
        sys.exit(3)
    theme = Gtk.IconTheme.get_for_display(Gdk.Display.get_default())

sizes = [int(s) for s in sys.argv[2].split(",")]
for path in sys.argv[3:]:
    info = Gio.File.new_for_path(path).query_info("standard::content-type", 0, None)
    gicon = Gio.content_type_get_icon(info.get_content_type())
    for size in sizes:
        name = ""
        if version == "3":
            found = theme.lookup_by_gicon(gicon, size, 0)
            name = found.get_filename() if found else ""
        else:
            found = theme.lookup_by_gicon(gicon, size, 1, Gtk.TextDirection.NONE, 0)
            f = found.get_file() if found else None
            name = f.get_path() if f and f.get_path() else ""
        width = 0
        if name:
            got = GdkPixbuf.Pixbuf.get_file_info(name)
            width = got[1] if got and got[0] else 0
        print("%s\t%d\t%s\t%d" % (path, size, name or "-", width))
