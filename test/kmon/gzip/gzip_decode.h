#pragma once
// The tests' own reading of a captured archive: the uuencoded lines
// between "begin" and "end" back to bytes, and the gzip member through
// zlib's inflate, which checks the header, the CRC and the size.

#include <string>
#include <vector>

struct Uu_archive
{
  std::string name;
  std::vector<std::string> lines;   // the encoded lines, without their line ends
  std::string bytes;                // what they encode
};

// The first archive in text; fails the calling test when it is malformed.
Uu_archive uu_parse(std::string const &text);
// The gzip member's content; fails the calling test when it does not decode.
std::string gunzip(std::string const &member);
