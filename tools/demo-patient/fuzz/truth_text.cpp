// The BPF lines of a demo truth text, from any bytes: an Error or a list,
// never a crash.
#include "tools/demo-patient/DemoPatient.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  try {
    demopatient::truthBPF(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const demopatient::Error&) {
  }
  return 0;
}
