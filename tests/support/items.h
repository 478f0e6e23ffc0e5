// SPDX-License-Identifier: MIT
// Handing back the item lists that tests and benchmarks build or read.
#ifndef TESTS_SUPPORT_ITEMS_H
#define TESTS_SUPPORT_ITEMS_H

#include <cstdlib>

#include "wintegrate/input/records.h"

namespace test_support {

// Frees every record of list and every field that is not empty. The readers give every
// empty field one shared text that is never freed, so a list built by hand keeps its
// empty fields out of the heap as well. Lists are the process's to keep; tests hand
// theirs back so that the leak checker sees only what the readers lost.
inline void free_items(item_rec *list) {
  while (list != nullptr) {
    item_rec *next = list->next;
    char *texts[] = {list->cmd_line,    list->item_name,   list->icon_xpm, list->mask_xpm,
                     list->temp_file_5, list->temp_file_6, list->spare_7,  list->spare_8,
                     list->spare_9,     list->spare_10,    list->spare_11};
    for (char *text : texts)
      if (text != nullptr && text[0] != '\0') std::free(text);
    std::free(list);
    list = next;
  }
}

}  // namespace test_support

#endif
