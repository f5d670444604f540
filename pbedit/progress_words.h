// Words on a terminal while a step runs that lasts over a second: on standard error only
// when it is a terminal, one line overwritten in place each second, and gone before the
// step ends and anything else is said.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "pbedit/edit_messages.h"

namespace pbload::edit {

class ProgressWords {
 public:
  // The step said by step has begun; err is where its words go if it is a terminal.
  ProgressWords(std::FILE* err, Said step);
  ProgressWords(const ProgressWords&) = delete;
  ProgressWords& operator=(const ProgressWords&) = delete;
  // The step is over: its words are erased.
  ~ProgressWords();

 private:
  void tick();
  void show(std::chrono::seconds so_far);  // with mutex_ held

  std::FILE* err_;
  std::string words_;
  std::chrono::milliseconds after_;  // how long a step runs before its words show
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  std::size_t shown_ = 0;  // the width of the line on the terminal, 0 when none
  std::thread ticker_;
};

}  // namespace pbload::edit
