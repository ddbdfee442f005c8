/*
 * Checks that the manifest built from the embedded configuration carries the expected names,
 * version, window geometry, content security policy and asset references, and that each icon it
 * lists exists as a file under the native source directory. A second test checks that the bridge
 * script has no placeholder left unfilled.
 */
#include "shell/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/page_script.h"
#include "shell/scheme.h"

namespace vellora::shell {
namespace {

TEST(Manifest, EmbeddedConfigurationDescribesTheApplication) {
  auto m = assemble_manifest();
  // assemble_manifest returns a value or an error, and the assertion stops here, printing the
  // error, so the lines below never dereference a failed result.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->product_name, "Vellora");
  EXPECT_EQ(m->version, "2.0.0");
  EXPECT_EQ(m->identifier, "com.quintfold.vellora");
  EXPECT_EQ(m->package_name, "Vellora");
  EXPECT_EQ(m->native_name, "vellora");
  EXPECT_EQ(m->authors, std::vector<std::string>{"Quintfold"});
  EXPECT_EQ(
      m->description,
      "Vellora \u2014 testo grezzo in Markdown strutturato tramite le API delle principali AI");
  EXPECT_EQ(m->front_end_folder, "../src");
  EXPECT_EQ(m->start_page, "index.html");
  // The start page's address is built from the own scheme, its host and the start page name, so it
  // must agree with the scheme test's own origin.
  EXPECT_EQ(start_page_uri(*m), "vellora://localhost/index.html");
  EXPECT_EQ(m->window.label, "main");
  EXPECT_EQ(m->window.title, "Vellora");
  EXPECT_EQ(m->window.width, 1280);
  EXPECT_EQ(m->window.height, 820);
  EXPECT_EQ(m->window.min_width, 900);
  EXPECT_EQ(m->window.min_height, 620);
  EXPECT_TRUE(m->window.resizable);
  EXPECT_EQ(m->content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src ipc: http://ipc.localhost");
  // This compares addresses: the manifest must point at the very table front_end_assets returns,
  // not at a copy of it.
  EXPECT_EQ(m->assets, &front_end_assets());
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.icns",
                                          "icons/icon.ico"};
  EXPECT_EQ(m->icons, icons);
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon);
    // The files are looked up on disk against VELLORA_NATIVE_DIR, not in the embedded table, so an
    // icon listed but missing from the source tree fails here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VELLORA_NATIVE_DIR) / icon));
  }
  // The embedded icon table is keyed by paths with a leading slash, and it holds a size the
  // manifest's list does not name.
  for (const char* key : {"/32x32.png", "/128x128.png", "/256x256.png"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(icon_assets().find(key), nullptr);
  }
}

TEST(Manifest, BridgeScriptHasNoPlaceholderLeft) {
  const std::string js = bridge_page_script();
  // An '@' marks an unfilled placeholder, so any '@' left means a name had no value.
  EXPECT_EQ(js.find('@'), std::string::npos);
  EXPECT_NE(js.find("'__CHANNEL__:'"), std::string::npos);
}

}  // namespace
}  // namespace vellora::shell
