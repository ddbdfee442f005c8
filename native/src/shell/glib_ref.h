// Owns one reference to a GLib object, dropped with the type's own unref when
// the owner goes, so early returns and branches cannot leak or double-free.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vellora::shell {

template <auto Unref>
struct Unreffer {
  template <typename T>
  void operator()(T* object) const {
    Unref(object);
  }
};

// GRef<GInputStream> for GObjects; GRef<GBytes, g_bytes_unref> and the like
// for boxed types with an unref of their own.
template <typename T, auto Unref = g_object_unref>
using GRef = std::unique_ptr<T, Unreffer<Unref>>;

// Takes over a reference the caller already holds (a constructor's result).
template <auto Unref = g_object_unref, typename T>
GRef<T, Unref> adopt(T* object) {
  return GRef<T, Unref>(object);
}

}  // namespace vellora::shell
