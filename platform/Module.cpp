/*
 * Finds the file behind a running code address and reads a version record straight out of an ELF
 * file on disk. A code address goes through the loader's link map to a path, and the path goes to
 * the version reader, which checks the ELF identification, picks the 64- or 32-bit layout and
 * searches the section table by name. The functions share no state, and failures come back as an
 * empty path or false.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

std::string GetExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a truncated path. Only a shorter result is accepted; otherwise the buffer doubles and
    // the call is repeated.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetModulePath(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
    return {};
  }
  // The program itself has an empty name in the link map.
  if (!map->l_name || map->l_name[0] == '\0') return GetExecutablePath();
  // realpath allocates its result with malloc, hence the free deleter. If the name cannot be
  // resolved, the loader's own name is returned.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(map->l_name, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string(map->l_name);
}

namespace {

constexpr char kVersionSection[] = ".zelvo_version";
constexpr char kVersionMagic[8] = {'Z', 'E', 'L', 'V', 'O', 'V', 'E', 'R'};
// 8 magic bytes plus four 2-byte numbers make 16 bytes; a longer section is accepted and its tail
// ignored.
constexpr std::size_t kRecordSize = sizeof(kVersionMagic) + 4 * sizeof(WORD);

// Reads the contents of one named section of a 64- or 32-bit ELF file.
template <typename Ehdr, typename Shdr>
bool ReadElfSection(std::ifstream& file, const char* name, std::string& contents) {
  Ehdr header{};
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  // The table is read as an array of Shdr, so the entry size must match exactly, and the name
  // table's index must lie inside it.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum) return false;
  std::vector<Shdr> sections(header.e_shnum);
  file.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!file.read(reinterpret_cast<char*>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Shdr)))) {
    return false;
  }
  const auto readBlock = [&file](std::uint64_t offset, std::uint64_t size, std::string& out) {
    // The size comes from the file, so it is checked before memory is allocated for it.
    if (size > (1u << 24)) return false;  // a section name table or record is small
    out.assign(static_cast<std::size_t>(size), '\0');
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(out.data(), static_cast<std::streamsize>(size)));
  };
  std::string names;
  const Shdr& nameTable = sections[header.e_shstrndx];
  if (!readBlock(nameTable.sh_offset, nameTable.sh_size, names)) return false;
  for (const Shdr& section : sections) {
    if (section.sh_name >= names.size() || std::strcmp(names.c_str() + section.sh_name, name) != 0) {
      continue;
    }
    // The first section with the name decides the result. SHT_NOBITS sections occupy no space in
    // the file, so there is nothing to read.
    return section.sh_type != SHT_NOBITS && readBlock(section.sh_offset, section.sh_size, contents);
  }
  return false;
}

WORD LittleEndianWord(const std::string& data, std::size_t offset) {
  // The unsigned casts stop bytes from 0x80 up from sign-extending into the other half. Bytes 02
  // 01 give 0x0102, or 258.
  return static_cast<WORD>(static_cast<unsigned char>(data[offset]) |
                           (static_cast<unsigned char>(data[offset + 1]) << 8));
}

}  // namespace

bool ReadModuleVersion(const std::string& path, TModuleVersion& version) {
  version = TModuleVersion{};
  std::ifstream file(path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!file.read(reinterpret_cast<char*>(ident), sizeof ident) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return false;
  }
  std::string record;
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64) {
    found = ReadElfSection<Elf64_Ehdr, Elf64_Shdr>(file, kVersionSection, record);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    found = ReadElfSection<Elf32_Ehdr, Elf32_Shdr>(file, kVersionSection, record);
  }
  if (!found || record.size() < kRecordSize ||
      std::memcmp(record.data(), kVersionMagic, sizeof kVersionMagic) != 0) {
    return false;
  }
  const std::size_t at = sizeof kVersionMagic;
  version.Major = LittleEndianWord(record, at);
  version.Minor = LittleEndianWord(record, at + 2);
  version.Release = LittleEndianWord(record, at + 4);
  version.Build = LittleEndianWord(record, at + 6);
  return true;
}
