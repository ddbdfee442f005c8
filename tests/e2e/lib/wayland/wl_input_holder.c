// Keeps a virtual pointer and a virtual keyboard plugged into the Wayland
// compositor's seat until it is ended. A headless compositor with no input
// devices offers its clients neither: its own seat commands (sway's `seat -
// cursor set X Y`, `cursor press button1`) then reach no window, and each run
// of wtype, whose keyboard lives only as long as it does, makes the seat gain
// a keyboard anew, so that the first key it types reached the window before
// the window had a keyboard to take it from. With both devices on the seat
// from the start, the pointer takes sway's commands and wtype's keys arrive
// on a keyboard the window already holds. Prints "ready" once the compositor
// has both.
//
//   WAYLAND_DISPLAY=... wl_input_holder
#define _GNU_SOURCE  // memfd_create
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* pointers;
static struct zwp_virtual_keyboard_manager_v1* keyboards;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

// A file holding the default keymap (xkbcommon's rules, US layout), as the
// keyboard protocol wants it.
static int keymap_file(uint32_t* size) {
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {NULL, NULL, "us", NULL, NULL};
  struct xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  int fd = text ? memfd_create("keymap", MFD_CLOEXEC) : -1;
  if (fd >= 0) {
    *size = (uint32_t)strlen(text) + 1;
    if (write(fd, text, *size) != (ssize_t)*size) {
      close(fd);
      fd = -1;
    }
  }
  free(text);
  if (keymap) xkb_keymap_unref(keymap);
  if (context) xkb_context_unref(context);
  return fd;
}

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "wl_input_holder: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (seat == NULL || pointers == NULL || keyboards == NULL) {
    fprintf(stderr,
            "wl_input_holder: the compositor has no seat, virtual pointers or virtual keyboards\n");
    return 1;
  }
  uint32_t size = 0;
  const int fd = keymap_file(&size);
  if (fd < 0) {
    fprintf(stderr, "wl_input_holder: cannot make a keymap\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat);
  struct zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  wl_display_roundtrip(display);
  close(fd);
  printf("ready\n");
  fflush(stdout);
  while (wl_display_dispatch(display) != -1) {
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_disconnect(display);
  return 0;
}
