#pragma once

// Symbols and images for crash reports, in ordinary code:
// - ElfSymbolTable: a file's own symbol table (.symtab, else .dynsym),
//   read from disk, for the records of a crashed process (which is gone);
// - ListLoadedImages: the images loaded in this process (live snapshots);
// - the texts of an image: build id as uuid, architecture.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kravik {

std::string DemangledSymbol(const std::string& name);

// 32 lowercase hexadecimal digits of a build id (shorter ids are padded
// with zeros, longer ones cut); "" without one.
std::string BuildIdText(const uint8_t* id, size_t size);

// "x86_64", "i386", "arm64", ... by the ELF machine number; "unknown" otherwise.
std::string ArchOfMachine(uint16_t machine);

class ElfSymbolTable {
 public:
  // Nothing when the file is not a readable 64-bit ELF file.
  static std::unique_ptr<ElfSymbolTable> Load(const std::string& path);

  struct Found {
    std::string name;
    uint64_t address;  // the symbol's address in the file's own numbering
    uint64_t size;     // 0 when the table does not say
  };
  // The function containing `address` (file numbering).
  std::optional<Found> lookup(uint64_t address) const;
  // The file's first loaded segment's address (its load base in file numbering).
  uint64_t firstLoadAddress() const { return first_load_; }
  uint16_t machine() const { return machine_; }

 private:
  struct Symbol {
    uint64_t address, size;
    std::string name;
  };
  std::vector<Symbol> symbols_;  // by address
  uint64_t first_load_ = 0;
  uint16_t machine_ = 0;
};

// Symbol tables by path, each read once.
class ElfSymbolCache {
 public:
  const ElfSymbolTable* table(const std::string& path);

 private:
  std::map<std::string, std::unique_ptr<ElfSymbolTable>> tables_;
};

struct LoadedImage {
  std::string path, name, uuid, arch;
  uint64_t base = 0;     // the ELF header's address
  uint64_t textEnd = 0;  // the last byte of its executable segment
};
std::vector<LoadedImage> ListLoadedImages();

}  // namespace kravik
