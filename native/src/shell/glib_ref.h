// The shell's one way of holding what GLib, GTK and WebKit hand out: each
// reference, g_malloc'd text, GError or boxed value the shell owns sits in an
// owner that drops it with the type's own unref when the owner goes, so early
// returns and branches cannot leak or double-free. Widgets are the exception
// that GTK itself sets: a window and what it contains end with
// gtk_widget_destroy, not with the last reference.
#pragma once

#include <glib-object.h>

#include "base/c_owner.h"

namespace vellora::shell {

// GRef<GInputStream> for GObjects; GRef<GBytes, g_bytes_unref> and the like
// for boxed types with an unref of their own. Move-only.
template <typename T, auto Unref = g_object_unref>
using GRef = COwner<T, Unref>;

// Text that GLib allocated for the caller.
using GChars = GRef<char, g_free>;
using GBytesRef = GRef<GBytes, g_bytes_unref>;

// Takes over a reference the caller already holds (a constructor's result).
template <auto Unref = g_object_unref, typename T>
GRef<T, Unref> adopt(T* object) {
  return GRef<T, Unref>(object);
}

// Takes a reference of its own to a GObject that someone else holds.
template <typename T>
GRef<T> retain(T* object) {
  return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

// The error a GLib call may set through its last argument, freed with the owner.
class GErrorOut {
 public:
  GErrorOut() = default;
  ~GErrorOut() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;

  GError** out() { return &error_; }
  // The error's text, or `otherwise` when the call set none.
  const char* message_or(const char* otherwise) const {
    return error_ != nullptr ? error_->message : otherwise;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace vellora::shell
