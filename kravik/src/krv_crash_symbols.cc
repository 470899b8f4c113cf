/*
 * Reads function symbols from 64-bit ELF files and lists the images loaded in the process. The
 * cache loads a table once per path; the table keeps its symbols sorted and answers lookups in the
 * addresses the file was linked with, so a caller needs firstLoadAddress to convert from and to
 * addresses in memory. The image list does not use these tables: it is read from the program
 * headers already mapped.
 */
#include "kravik/krv_crash_symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kravik/krv_crash_scene.h"
#include "krv_files.h"

namespace kravik {

namespace {

// Limits each symbol or string section to 256 MiB before memory is allocated for it, since the
// sizes come straight from the file.
constexpr uint64_t kMaxTableBytes = 256ull << 20;

// pread may deliver less than asked, hence the loop. End of file counts as failure, so true means
// that every byte was filled.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  char* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A name that does not demangle, such as main, comes back unchanged; _ZN3foo3barEv becomes
// foo::bar(). The demangler allocates its result with malloc, so it is freed here.
std::string DemangledSymbol(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && text != nullptr ? std::string(text) : name;
  std::free(text);
  return out;
}

std::string BuildIdText(const uint8_t* id, size_t size) {
  if (id == nullptr || size == 0) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Sixteen bytes in every case, giving 32 digits: a 20-byte id loses its last four bytes, an
  // 8-byte one is filled up with zeros.
  for (size_t i = 0; i < 16; ++i) {
    uint8_t byte = i < size ? id[i] : 0;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string ArchOfMachine(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86_64";
    case EM_386: return "i386";
    case EM_AARCH64: return "arm64";
    case EM_ARM: return "arm";
    case EM_PPC64: return "powerpc64";
    default: return "unknown";
  }
}

// Null means that the file could not be read or is no 64-bit ELF. Past that point, bad or absent
// tables only mean fewer symbols or none; the result still carries the machine and, if found, the
// first load address.
std::unique_ptr<ElfSymbolTable> ElfSymbolTable::Load(const std::string& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  Elf64_Ehdr header;
  if (!ReadAt(fd.get(), 0, &header, sizeof header)) return nullptr;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return nullptr;
  auto table = std::unique_ptr<ElfSymbolTable>(new ElfSymbolTable());
  table->machine_ = header.e_machine;

  if (header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0 && header.e_phnum < 256) {
    std::vector<Elf64_Phdr> phdrs(header.e_phnum);
    if (ReadAt(fd.get(), header.e_phoff, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr))) {
      for (const Elf64_Phdr& ph : phdrs) {
        if (ph.p_type == PT_LOAD) {
          // The linked address at which file offset 0 would lie: a segment at 0x401000 with offset
          // 0x1000 gives 0x400000.
          table->first_load_ = (ph.p_vaddr - ph.p_offset) & ~static_cast<uint64_t>(0xfff);
          break;
        }
      }
    }
  }
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096) return table;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(fd.get(), header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return table;

  // The full symbol table comes first; the dynamic one is read only if that yielded no function,
  // as in a stripped file.
  for (uint32_t wanted : {static_cast<uint32_t>(SHT_SYMTAB), static_cast<uint32_t>(SHT_DYNSYM)}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type != wanted || section.sh_link >= sections.size()) continue;
      const Elf64_Shdr& strings = sections[section.sh_link];
      if (section.sh_size > kMaxTableBytes || strings.sh_size > kMaxTableBytes || section.sh_entsize != sizeof(Elf64_Sym)) {
        continue;
      }
      std::vector<Elf64_Sym> symbols(section.sh_size / sizeof(Elf64_Sym));
      std::string names(strings.sh_size, '\0');
      if (!ReadAt(fd.get(), section.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
          !ReadAt(fd.get(), strings.sh_offset, names.data(), names.size())) {
        continue;
      }
      for (const Elf64_Sym& s : symbols) {
        int type = ELF64_ST_TYPE(s.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_value == 0 || s.st_shndx == SHN_UNDEF) continue;
        if (s.st_name >= names.size()) continue;
        table->symbols_.push_back({s.st_value, s.st_size, std::string(names.c_str() + s.st_name)});
      }
    }
    if (!table->symbols_.empty()) break;  // the full table when there is one
  }
  std::sort(table->symbols_.begin(), table->symbols_.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return table;
}

std::optional<ElfSymbolTable::Found> ElfSymbolTable::lookup(uint64_t address) const {
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint64_t a, const Symbol& s) { return a < s.address; });
  if (after == symbols_.begin()) return std::nullopt;
  // Among symbols at the same address the first sized one is taken.
  auto it = std::prev(after);
  uint64_t start = it->address;
  for (auto at = it;; --at) {
    if (at->address != start) break;
    if (at->size > 0) it = at;
    if (at == symbols_.begin()) break;
  }
  // A gap between functions belongs to none: with a symbol at 0x1000 of size 0x40 and the next at
  // 0x1100, 0x1050 finds nothing. A symbol of size 0 has no known end and takes every address up
  // to the next one.
  if (it->size > 0 && address >= it->address + it->size) return std::nullopt;
  return Found{it->name, it->address, it->size};
}

const ElfSymbolTable* ElfSymbolCache::table(const std::string& path) {
  auto it = tables_.find(path);
  // A failed load is stored as null too, so an unreadable file is not tried again. The map is not
  // locked here; FileSymbol holds its own mutex around the call.
  if (it == tables_.end()) it = tables_.emplace(path, ElfSymbolTable::Load(path)).first;
  return it->second.get();
}

std::vector<LoadedImage> ListLoadedImages() {
  std::vector<LoadedImage> out;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& images = *static_cast<std::vector<LoadedImage>*>(data);
        LoadedImage image;
        std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.empty()) {
          char exe[4096];
          ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
          if (n > 0) path.assign(exe, static_cast<size_t>(n));
        }
        image.path = path;
        image.name = ImageNameOfPath(path);
        uint64_t lowest = UINT64_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD) {
            lowest = std::min<uint64_t>(lowest, ph.p_vaddr & ~static_cast<uint64_t>(0xfff));
            // The address of the last byte, not the one behind it. With several executable
            // segments the last one listed counts.
            if (ph.p_flags & PF_X) image.textEnd = info->dlpi_addr + ph.p_vaddr + ph.p_memsz - 1;
          } else if (ph.p_type == PT_NOTE) {
            const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
            const uint8_t* end = p + ph.p_memsz;
            while (p + sizeof(ElfW(Nhdr)) <= end) {
              const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
              const uint8_t* name = p + sizeof(ElfW(Nhdr));
              // Name and descriptor are each padded to a multiple of four, so a length of 5 takes
              // up 8 bytes.
              const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
              if (desc + note->n_descsz > end) break;
              if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                image.uuid = BuildIdText(desc, note->n_descsz);
              }
              p = desc + ((note->n_descsz + 3) & ~3u);
            }
          }
        }
        // Without a loadable segment there is no base from which to read the header below, so the
        // image is left out.
        if (lowest == UINT64_MAX) return 0;
        image.base = info->dlpi_addr + lowest;
        image.arch = ArchOfMachine(reinterpret_cast<const ElfW(Ehdr)*>(image.base)->e_machine);
        images.push_back(std::move(image));
        return 0;
      },
      &out);
  return out;
}

}  // namespace kravik
