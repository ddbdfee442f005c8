// A value handed to C code as a callback's user data (a reply sink for a GIO
// callback, a dialog's state for its signals) and taken back exactly once.
// Between give() and take() or drop() the C code carries the value; a value
// dropped unanswered still answers, as every ReplySink does when it goes.
#pragma once

#include <glib.h>

#include <memory>
#include <utility>

namespace vellora::shell {

template <typename T>
struct UserData {
  // Boxes `value` for C code; the box belongs to whoever holds the pointer now.
  static gpointer give(T value) { return new T(std::move(value)); }
  // The value while C code still carries it.
  static T& peek(gpointer data) { return *static_cast<T*>(data); }
  // Takes the value back and frees the box: the last use of `data`.
  static T take(gpointer data) {
    const std::unique_ptr<T> box(static_cast<T*>(data));
    return std::move(*box);
  }
  // A GDestroyNotify for a box that its carrier drops.
  static void drop(gpointer data) { delete static_cast<T*>(data); }
};

}  // namespace vellora::shell
