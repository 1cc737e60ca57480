// The TLS library's entry points the engine calls (libssl, and libcrypto for
// the I/O objects, errors and certificate checks beneath it), opened at the
// first secure connection (see system_library.h): a run that makes none loads
// neither library.
//
// The library's own macros (SSL_set_mode, SSL_set_tlsext_host_name,
// SSL_CTX_set_min_proto_version, BIO_set_retry_read, BIO_clear_retry_flags)
// are calls of SSL_ctrl, SSL_CTX_ctrl, BIO_set_flags and BIO_clear_flags with
// the headers' constants: callers make those calls through the tables.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "pal/system_library.h"

// clang-format off
#define PAL_SSL_ENTRIES(X) \
  X(SSL_CTX_ctrl) \
  X(SSL_CTX_free) \
  X(SSL_CTX_new) \
  X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_set_verify) \
  X(SSL_connect) \
  X(SSL_ctrl) \
  X(SSL_free) \
  X(SSL_get0_param) \
  X(SSL_get_error) \
  X(SSL_get_verify_result) \
  X(SSL_new) \
  X(SSL_read) \
  X(SSL_set1_host) \
  X(SSL_set_bio) \
  X(SSL_write) \
  X(TLS_client_method)

#define PAL_CRYPTO_ENTRIES(X) \
  X(BIO_clear_flags) \
  X(BIO_get_data) \
  X(BIO_get_new_index) \
  X(BIO_meth_new) \
  X(BIO_meth_set_create) \
  X(BIO_meth_set_ctrl) \
  X(BIO_meth_set_read) \
  X(BIO_meth_set_write) \
  X(BIO_new) \
  X(BIO_set_data) \
  X(BIO_set_flags) \
  X(BIO_set_init) \
  X(ERR_clear_error) \
  X(ERR_error_string_n) \
  X(ERR_get_error) \
  X(OPENSSL_thread_stop) \
  X(X509_VERIFY_PARAM_set1_ip_asc) \
  X(X509_verify_cert_error_string)
// clang-format on

namespace pal {

struct SslEntries {
  PAL_SSL_ENTRIES(PAL_SYSTEM_ENTRY)
};
struct CryptoEntries {
  PAL_CRYPTO_ENTRIES(PAL_SYSTEM_ENTRY)
};

// The tables, each library opened and its table filled on the first call.
const SslEntries& Ssl();
const CryptoEntries& Crypto();
// Frees the calling thread's state in the TLS library (its random generators,
// its error queue) when the library is in the process, without loading it.
// A thread that used the library calls it before it ends: the library's own
// thread-exit destructor runs after the C library has cleared the thread's
// values of every lower-numbered key, and the key of the threads' private
// random generators, made at the library's first random bytes, takes the
// lowest free number: below the destructor's key once any key was freed
// before then (the engine's thread slot is, at each engine reset), and the
// thread's generator (about 4.5 KB) would be lost with it.
void Crypto_StopThread();

}  // namespace pal
