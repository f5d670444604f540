// The width pbdump's text table may take on a console.
#pragma once

#include <cstddef>

namespace pbload::dump {

// The width a line may take: COLUMNS when it holds a positive number (the user's word
// wins), else the window's width when known (not 0), else 80.
std::size_t chosen_columns(const char* columns_variable, std::size_t window_columns);

}  // namespace pbload::dump
