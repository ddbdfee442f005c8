/*
 * Decodes each icon size found in the packed table with a PNG pixbuf loader, keeps its own
 * reference to every image that decodes, and gives the window all of them in one list.
 */
#include "shell/window_icon.h"

#include <vector>

#include "shell/asset_table.h"
#include "shell/glib_ref.h"

namespace vellora::shell {

void set_window_icon(GtkWindow* window) {
  std::vector<GRef<GdkPixbuf>> images;
  for (const char* key : {"/32x32.png", "/128x128.png", "/256x256.png"}) {
    const AssetRow* row = icon_assets().find(key);
    if (row == nullptr) continue;
    auto png = decompress(*row);
    if (!png) continue;
    const auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader == nullptr) continue;
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    // Closed in any case: a loader dropped while open warns.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) continue;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      images.push_back(retain(pixbuf));
  }
  if (images.empty()) return;
  // The list only borrows the pixbufs that `images` holds; freeing it frees the cells, not the
  // images.
  GList* list = nullptr;
  for (const auto& image : images)
    list = g_list_append(list, image.get());
  const auto icons = adopt<g_list_free>(list);
  gtk_window_set_icon_list(window, icons.get());  // takes references of its own
}

}  // namespace vellora::shell
