// The VBRI table on arbitrary frame bytes, then its conversions over a range of times and offsets; both
// must stay within the table however its entries run.
#include <cmath>
#include <cstdint>

#include "mpeg/vbri_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CVbriHeader vbri;
  if (vbri.Parse(data, size) != 0) return 0;
  const VbriData* d = vbri.Data();
  if (d == nullptr || d->pTable == nullptr || d->nEntryBytes < 1 || d->nEntryBytes > 4 ||
      62 + (static_cast<std::size_t>(d->nTableSize) + 1) * static_cast<std::size_t>(d->nEntryBytes) > size) {
    __builtin_trap();  // a header was taken that was not read whole
  }
  const double duration = vbri.GetDuration();
  if (!(duration > 0) || !std::isfinite(duration)) __builtin_trap();

  DWORD sum = 0;
  for (DWORD i = 0; i <= d->nTableSize; ++i) sum += static_cast<DWORD>(d->pTable[i]);
  for (int step = 0; step <= 105; ++step) {
    vbri.TimeToByte(static_cast<float>(duration * 10.0 * step));
  }
  for (float ms : {0.0f, 1e-30f, 1e30f, INFINITY}) vbri.TimeToByte(ms);
  for (int step = 0; step <= 105; ++step) {
    const double seconds = vbri.ByteToTime(static_cast<DWORD>(static_cast<std::uint64_t>(sum) * step / 100));
    if (!std::isfinite(seconds)) __builtin_trap();
  }
  for (DWORD offset : {0u, 1u, sum, sum + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    if (!std::isfinite(vbri.ByteToTime(offset))) __builtin_trap();
  }
  return 0;
}
