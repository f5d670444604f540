// The realistic listing the benchmarks measure: names with bytes 0x80-0xFF, numbers with
// leading zeros and signs, every kind letter, LF and CR LF line ends; the same every time.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace pbload::bench {

// A small fixed generator, so every run measures the same bytes.
class Random {
 public:
  unsigned next(unsigned bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((state_ >> 33) % bound);
  }

 private:
  unsigned long long state_ = 42;
};

const char* const kGiven[] = {"Hugo", "Ines",         "J\xf6rg",  "Marta",  "Ada",
                              "Paul", "Fran\xe7oise", "S\xf8ren", "Zo\xeb", "Ren\xe9"};
const char* const kFamily[] = {"Amberly",
                               "Castellan",
                               "Gr\xfcnwald",
                               "Ib\xe1\xf1"
                               "ez",
                               "Kowalczyk",
                               "Esterh\xe1zy",
                               "M\xfcller-L\xfc"
                               "densch"
                               "eid",
                               "O'Brien",
                               "Nakamura",
                               "Van der Berg"};
const char* const kStreets[] = {"Linden Walk",
                                "Mill Lane",
                                "Hauptstra\xdf"
                                "e",
                                "Calle Mayor",
                                "Quay Road",
                                "Rue des Ormes",
                                "Orchard Rise",
                                "Station Road"};
const char* const kNumbers[] = {"%06u", "%u", "-%05u", "+%u", "  %u", "%uAB"};
const char kKinds[] = {'A', '1', 'T', 'a', ' ', 'x'};

void place(std::string& line, std::size_t column, const std::string& text, std::size_t width) {
  line.replace(column - 1, std::min(text.size(), width), text, 0, width);
}

// Appends line number index of the listing, with its line end, to out.
inline void append_listing_line(Random& random, long index, std::string& out) {
  std::string line(113, ' ');
  char buffer[64];
  place(line, 1, std::string(kFamily[random.next(10)]) + ", " + kGiven[random.next(10)], 46);
  std::snprintf(buffer, sizeof buffer, "#%ld", index);
  place(line, 48, buffer, 8);
  std::snprintf(buffer, sizeof buffer, "0%03u", random.next(1000));
  place(line, 56, buffer, 9);
  std::snprintf(buffer, sizeof buffer, "%u %s", 1 + random.next(200), kStreets[random.next(8)]);
  place(line, 65, buffer, 21);
  std::snprintf(buffer, sizeof buffer, kNumbers[random.next(6)], random.next(99999));
  place(line, 86, buffer, 6);
  for (std::size_t column = 92; column <= 94; ++column) {
    line[column - 1] = static_cast<char>(random.next(4) == 0 ? ' ' : 'A' + random.next(26));
  }
  line[112] = kKinds[random.next(6)];
  out += line;
  out += random.next(2) == 0 ? "\r\n" : "\n";
}

}  // namespace pbload::bench
