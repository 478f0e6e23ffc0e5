# SPDX-License-Identifier: MIT
# Hardening of optimised builds (release, package, bench), as Debian builds packages:
# fortified C library calls, stack protector, read-only relocations bound at start.
# Not with sanitizers, which replace those checks with their own.
option(NEMVO_HARDEN "Harden optimised builds (fortify, stack protector, relro, now)" ON)
if(NEMVO_HARDEN AND NOT NEMVO_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
