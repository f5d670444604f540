// The person's word first, as every program that opens an editor reads it.
#include "pbedit/editor_choice.h"

#include <cstdlib>

#include "platform/editor_process.h"

namespace pbload::edit {

std::string chosen_editor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return system_editor();
}

}  // namespace pbload::edit
