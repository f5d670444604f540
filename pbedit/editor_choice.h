// Which editor a session runs.
#pragma once

#include <string>

namespace pbload::edit {

// The editor a person chose: $VISUAL, else $EDITOR, else the system's own.
std::string chosen_editor();

}  // namespace pbload::edit
