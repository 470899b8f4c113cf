// The one source of the target whose only product is the libraries'
// precompiled header.
namespace orbion_pch {
int LibraryCarrier() { return 0; }
}  // namespace orbion_pch
