[AddItem(C:\APPS\EDIT.EXE,Editor,@DIR@/editor.xpm,@DIR@/editor-mask.xpm,@DIR@/edit.tmp5,@DIR@/edit.tmp6,0,0,0,0,0)]
[AddItem(C:\APPS\PAINT.EXE /n,Paint,@DIR@/paint.xpm,@DIR@/paint-mask.xpm,@DIR@/paint.tmp5,@DIR@/paint.tmp6,0,0,0,0,0)]
[AddItem(C:\APPS\WRITE.EXE C:\DOCS\LETTER.WRI,Letter,@DIR@/letter.xpm,@DIR@/letter-mask.xpm,@DIR@/letter.tmp5,@DIR@/letter.tmp6,0,0,0,0,0)]
