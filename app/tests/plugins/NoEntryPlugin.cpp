// A library without the "CreateModule" entry.
extern "C" __attribute__((visibility("default"))) int NotAModuleEntry()
{
  return 42;
}
