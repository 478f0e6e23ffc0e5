/* SPDX-License-Identifier: MIT */
/* A libqx client as an integrator writes one, built by each consumer project: for each
   file name, the type the desktop's lookup finds, "NAME: TYPE" or "NAME: (none)".
   Status 1 on a library failure or when the library is not the header's version. */
#include <stdio.h>
#include <string.h>

#include <qx/qx.h>

int main(int argc, char **argv) {
  qx_namespace files;
  qx_attribute fns_type = NULL;
  int i, rc;

  if (strcmp(qx_version(), QX_VERSION) != 0 || qx_version_number() != QX_VERSION_NUMBER) {
    fprintf(stderr, "lookup: built with qx.h %s (%d), running libqx %s (%d)\n", QX_VERSION,
            QX_VERSION_NUMBER, qx_version(), qx_version_number());
    return 1;
  }
  rc = qx_begin(NULL);
  if (rc != QX_OK) {
    fprintf(stderr, "lookup: %s\n", qx_strerror(rc));
    return 1;
  }
  files = qx_get_namespace_id("Files");
  if (files) fns_type = qx_get_attribute_id(files, "FNS_TYPE");
  for (i = 1; i < argc; ++i) {
    qx_entry entry = files ? qx_get_entry(files, 1, argv[i]) : NULL;
    const char *type = entry ? qx_get_attribute(files, entry, fns_type) : NULL;
    printf("%s: %s\n", argv[i], type ? type : "(none)");
  }
  qx_end();
  return fflush(stdout) == 0 ? 0 : 1;
}
