// One owner for what a C library hands out with a function of its own to free
// it (a curl handle, an OpenSSL context, a GLib object): the owner calls that
// function when it goes, so early returns and branches cannot leak or free
// twice. Move-only; an owner of null frees nothing. The free function is part
// of the type, so the owner is the size of the pointer.
#pragma once

#include <memory>

namespace vellora {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

// COwner<CURL, curl_easy_cleanup>, COwner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>…
template <typename T, auto Free>
using COwner = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vellora
