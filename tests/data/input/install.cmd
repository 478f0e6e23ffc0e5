/* written by the layer for two program items
[Exec(setup.exe)]
[AddItem(C:\APPS\EDIT.EXE,Editor,/tmp/edit.xpm,/tmp/edit-mask.xpm,/tmp/edit.5,/tmp/edit.6,0,0,0,0,0)]
[ShowGroup(Apps,1)]
[additem(C:\APPS\WRITE.EXE C:\DOCS\LETTER.WRI,Letter Writer,/tmp/letter.xpm,/tmp/letter-mask.xpm,/tmp/letter.5,/tmp/letter.6,0,0,0,0,0)]
