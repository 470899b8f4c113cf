/*
 * Turns arbitrary bytes into a round-trip check of one struct type: decode, encode, decode again,
 * encode again, then compare the two encodings.
 */
#include "quor_fuzz_one.h"

#include <memory>

#include "kravik/quor_structs.h"

namespace kravik {

namespace {

// Input the reader refuses counts as a pass; after a successful first read, a refusal to write or
// reread is a failure.
template <class S>
bool Round(std::shared_ptr<const KRVData> bytes) {
  S first;
  try {
    KRVQuorInputStreamV2 reader(bytes);
    first.unpack(reader);
  } catch (const DribSerializableException&) {
    return true;  // refused: fine, as long as nothing was read out of bounds
  }
  KRVQuorOutputStreamV2 writer;
  try {
    first.pack(writer);
  } catch (const DribSerializableException&) {
    return false;  // what was read must be writable
  }
  S second;
  KRVQuorInputStreamV2 again(std::make_shared<const KRVData>(writer.data()));
  try {
    second.unpack(again);
  } catch (const DribSerializableException&) {
    return false;
  }
  KRVQuorOutputStreamV2 check;
  second.pack(check);
  // Compares encodings, so the structs need no equality operator.
  return check.data() == writer.data();
}

}  // namespace

bool QuorFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  auto bytes = std::make_shared<const KRVData>(data + 1, data + size);
  // The remainder ties kept inputs to their types: a first byte of 9 selects case 1,
  // KRVUserInfoPackage. Reordering cases would change what those inputs test.
  switch (data[0] % 8) {
    case 0: return Round<KRVExceptionUploadPackage>(bytes);
    case 1: return Round<KRVUserInfoPackage>(bytes);
    case 2: return Round<KRVResponsePkg>(bytes);
    case 3: return Round<KRVQsvStrategy>(bytes);
    case 4: return Round<KRVRequestPkg>(bytes);
    case 5: return Round<KRVUniAttribute>(bytes);
    case 6: return Round<KRVRequestPacket>(bytes);
    default: return Round<KRVExceptionUpload>(bytes);
  }
}

}  // namespace kravik
