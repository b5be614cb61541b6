// Mapped files as the backtrace server takes them: the cache over ARM
// files built at test time (a -g program, a stripped one, a cut one, a
// text file), and images whose tables and sections point past the mapped
// bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "elf_image_cache.h"

namespace {

std::string fixture(char const *name)
{
  return std::string(FERLO_FIXTURE_DIR) + "/" + name;
}

// The files of the host, counted.
class Counting_files final : public File_source
{
public:
  bool map(char const *name, void **image, size_t *size) override
  {
    ++maps[name];
    return _posix.map(name, image, size);
  }
  void unmap(void *image, size_t size) override
  {
    ++unmaps;
    _posix.unmap(image, size);
  }
  std::map<std::string, int> maps;
  int unmaps = 0;

private:
  Posix_file_source _posix;
};

// Files from memory: one buffer per name.
class Buffer_files final : public File_source
{
public:
  bool map(char const *name, void **image, size_t *size) override
  {
    auto it = files.find(name);
    if (it == files.end())
      return false;
    *image = it->second.data();
    *size = it->second.size();
    return true;
  }
  void unmap(void *, size_t) override { ++unmaps; }
  std::map<std::string, std::vector<unsigned char>> files;
  int unmaps = 0;
};

std::vector<unsigned char> read_file(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

Elf32_Ehdr &header(std::vector<unsigned char> &b)
{
  return *reinterpret_cast<Elf32_Ehdr *>(b.data());
}

}

TEST(Elf_image_cache, takes_elf_files_once_and_nothing_else)
{
  Counting_files files;
  Elf_image_cache cache(&files);
  std::string const g = fixture("elf_fixture"), stripped = fixture("elf_fixture_stripped"),
                    cut = fixture("elf_fixture_cut"), text = fixture("elf_fixture.txt");

  Elf_image *e = cache.get(g.c_str());
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ(g.c_str(), e->name);
  EXPECT_EQ(nullptr, e->state);
  EXPECT_EQ(e, cache.get(g.c_str())) << "the same entry";
  EXPECT_NE(nullptr, elf_find_section(*e, ".debug_line").data);
  EXPECT_NE(nullptr, elf_find_section(*e, ".debug_info").data);
  EXPECT_EQ(nullptr, elf_find_section(*e, ".debug_rnglists").data);
  EXPECT_EQ(nullptr, elf_find_section(*e, ".debug_lin").data) << "whole names only";

  Elf_image *s = cache.get(stripped.c_str());
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(nullptr, elf_find_section(*s, ".debug_line").data);
  EXPECT_NE(nullptr, elf_find_section(*s, ".text").data);

  EXPECT_EQ(nullptr, cache.get(cut.c_str())) << "shorter than an ELF header";
  EXPECT_EQ(nullptr, cache.get(text.c_str()));
  EXPECT_EQ(nullptr, cache.get(fixture("none").c_str()));
  EXPECT_EQ(nullptr, cache.get(text.c_str())) << "tried again";

  EXPECT_EQ(1, files.maps[g]);
  EXPECT_EQ(1, files.maps[stripped]);
  EXPECT_EQ(2, files.maps[text]);
  EXPECT_EQ(3, files.unmaps) << "what is not taken is unmapped";
}

// The link address is that of the segment whose file range holds the
// region's offset, also when the segment does not start on a page.
TEST(Elf_image, link_address_of_a_region)
{
  Counting_files files;
  Elf_image_cache cache(&files);
  Elf_image *e = cache.get(fixture("elf_fixture").c_str());
  ASSERT_NE(nullptr, e);
  unsigned n;
  Elf32_Phdr const *p = elf_program_headers(*e, &n);
  ASSERT_NE(nullptr, p);
  std::vector<Elf32_Phdr const *> loads;
  for (unsigned i = 0; i < n; ++i)
    if (p[i].p_type == PT_LOAD)
      loads.push_back(&p[i]);
  ASSERT_GE(loads.size(), 2u) << "code and data";
  Elf32_Phdr const &code = *loads[0], &data = *loads[1];
  EXPECT_EQ(code.p_vaddr, elf_link_address(*e, code.p_offset));
  // The data segment's region maps its page, from before p_offset on.
  uint32_t const page = data.p_offset & ~0xfffu;
  if (page != data.p_offset && page >= code.p_offset + code.p_filesz)
    {
      EXPECT_EQ(data.p_vaddr - (data.p_offset - page), elf_link_address(*e, page));
    }
  EXPECT_EQ(data.p_vaddr, elf_link_address(*e, data.p_offset));
  EXPECT_EQ(0u, elf_link_address(*e, 0x7ffff000));
}

// A file the dying program named: whatever its header claims, nothing is
// read beyond the mapped bytes.
TEST(Elf_image, tables_and_sections_bounded_by_the_mapping)
{
  std::vector<unsigned char> const good = read_file(fixture("elf_fixture"));
  ASSERT_GT(good.size(), sizeof(Elf32_Ehdr));
  Elf32_Ehdr const &h = *reinterpret_cast<Elf32_Ehdr const *>(good.data());
  Elf32_Shdr const *sh = reinterpret_cast<Elf32_Shdr const *>(good.data() + h.e_shoff);

  struct Case
  {
    char const *what;
    void (*spoil)(std::vector<unsigned char> &);
    bool segments, sections;
  } const table[] = {
    { "as built", [](std::vector<unsigned char> &) {}, true, true },
    { "program headers past the end",
      [](std::vector<unsigned char> &b) { header(b).e_phoff = uint32_t(b.size() - 16); }, false,
      true },
    { "program header count wraps",
      [](std::vector<unsigned char> &b) {
        header(b).e_phoff = 0xfffffff0;
        header(b).e_phnum = 0xffff;
      },
      false, true },
    { "another program header size",
      [](std::vector<unsigned char> &b) { header(b).e_phentsize = 16; }, false, true },
    { "section headers past the end",
      [](std::vector<unsigned char> &b) { header(b).e_shoff = uint32_t(b.size()); }, true,
      false },
    { "section names out of range",
      [](std::vector<unsigned char> &b) { header(b).e_shstrndx = header(b).e_shnum; }, true,
      false },
    { "cut behind the program headers",
      [](std::vector<unsigned char> &b) { b.resize(header(b).e_phoff + 32 * header(b).e_phnum); },
      true, false },
  };
  for (auto const &c : table)
    {
      Buffer_files files;
      files.files["f"] = good;
      c.spoil(files.files["f"]);
      Elf_image_cache cache(&files);
      Elf_image *e = cache.get("f");
      ASSERT_NE(nullptr, e) << c.what;
      unsigned n;
      EXPECT_EQ(c.segments, elf_program_headers(*e, &n) != nullptr) << c.what;
      EXPECT_EQ(c.segments, n > 0) << c.what;
      EXPECT_EQ(c.sections, elf_find_section(*e, ".debug_line").data != nullptr) << c.what;
    }

  // A section whose contents lie past the end, and one whose name does.
  for (char const *field : { "offset", "name" })
    {
      Buffer_files files;
      std::vector<unsigned char> b = good;
      auto *s = reinterpret_cast<Elf32_Shdr *>(b.data() + h.e_shoff);
      for (unsigned i = 0; i < h.e_shnum; ++i)
        if (i != h.e_shstrndx && sh[i].sh_type != SHT_NOBITS)
          {
            if (!strcmp(field, "offset"))
              s[i].sh_offset = uint32_t(b.size() - 4);
            else
              s[i].sh_name = 0xfffffff0;
          }
      files.files["f"] = b;
      Elf_image_cache cache(&files);
      Elf_image *e = cache.get("f");
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(nullptr, elf_find_section(*e, ".debug_line").data) << field;
      EXPECT_EQ(nullptr, elf_find_section(*e, ".text").data) << field;
    }

  // The header itself: 52 bytes at least, 32-bit, version 1.
  struct Header_case
  {
    char const *what;
    size_t size;
    unsigned byte;
    unsigned char value;
  } const headers[] = {
    { "51 bytes", 51, 0, 0x7f },
    { "64-bit", 0, EI_CLASS, ELFCLASS64 },
    { "version 0", 0, EI_VERSION, 0 },
    { "no magic", 0, 1, 'e' },
  };
  for (auto const &c : headers)
    {
      Buffer_files files;
      std::vector<unsigned char> b = good;
      if (c.size)
        b.resize(c.size);
      b[c.byte] = c.value;
      files.files["f"] = b;
      Elf_image_cache cache(&files);
      EXPECT_EQ(nullptr, cache.get("f")) << c.what;
      EXPECT_EQ(1, files.unmaps) << c.what;
    }
}

// A segment that does not start on a page: its region maps the file from
// that page on, and the link address is the one of the region's offset
// inside the segment, not 0 for want of an equal p_offset.
TEST(Elf_image, link_address_of_a_segment_off_its_page)
{
  std::vector<unsigned char> b(0x2000, 0);
  Elf32_Ehdr &h = header(b);
  memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS32;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_phoff = sizeof(Elf32_Ehdr);
  h.e_phentsize = sizeof(Elf32_Phdr);
  h.e_phnum = 2;
  auto *p = reinterpret_cast<Elf32_Phdr *>(b.data() + h.e_phoff);
  p[0] = { PT_LOAD, 0, 0x10000, 0x10000, 0x1000, 0x1000, PF_R | PF_X, 0x1000 };
  p[1] = { PT_LOAD, 0x1234, 0x21234, 0x21234, 0x800, 0x900, PF_R | PF_W, 0x1000 };
  Buffer_files files;
  files.files["f"] = b;
  Elf_image_cache cache(&files);
  Elf_image *e = cache.get("f");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0x10000u, elf_link_address(*e, 0));
  EXPECT_EQ(0x10800u, elf_link_address(*e, 0x800));
  EXPECT_EQ(0x21000u, elf_link_address(*e, 0x1000));
  EXPECT_EQ(0x21234u, elf_link_address(*e, 0x1234));
  EXPECT_EQ(0u, elf_link_address(*e, 0x1a34)) << "behind the segment's file range";
  Elf32_Phdr const *data = elf_segment_at(*e, 0x21a00);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(0x21234u, data->p_vaddr);
  EXPECT_EQ(nullptr, elf_segment_at(*e, 0x21b34));
}
