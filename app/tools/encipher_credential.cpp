// Prints the stored (enciphered, Base64) form of each argument, as the data
// module's credential constants hold it, followed by a check that it
// deciphers back.
#include <cstdio>

#include "app/commonmethods.h"
#include "engine/foundation/text/wyvutf8.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reachtest_encipher TEXT...\n");
    return 2;
  }
  int Result = 0;
  for (int I = 1; I < argc; ++I) {
    const std::u16string Text = wyv::FromUtf8(argv[I]);
    const std::u16string Stored = wyv::EncryptCredential(Text);
    const bool Ok = wyv::DecryptCredential(Stored) == Text;
    std::printf("%s\t%s%s\n", argv[I], wyv::ToUtf8(Stored).c_str(), Ok ? "" : "\t(does not decipher back)");
    if (!Ok) Result = 1;
  }
  return Result;
}
