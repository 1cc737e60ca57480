/*
 * Each accessor fills its table once in a function-local static; the thread cleanup probes first,
 * because Crypto() itself would load the library.
 */
#include "pal/tls_library.h"

namespace pal {

const SslEntries& Ssl() {
  static const SslEntries table = PAL_SYSTEM_LOAD(SslEntries, PAL_SSL_ENTRIES, "libssl.so.3");
  return table;
}

const CryptoEntries& Crypto() {
  static const CryptoEntries table = PAL_SYSTEM_LOAD(CryptoEntries, PAL_CRYPTO_ENTRIES, "libcrypto.so.3");
  return table;
}

void Crypto_StopThread() {
  if (SystemLibrary_InProcess("libcrypto.so.3")) Crypto().OPENSSL_thread_stop();
}

}  // namespace pal
