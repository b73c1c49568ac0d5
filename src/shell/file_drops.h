// Files dropped on a web view from other programs, handed to the page with the files in the
// drop's data transfer, as a browser hands them over.
#pragma once

#include <webkit2/webkit2.h>

namespace shell {

// Takes over outside file drops on `view` for as long as the view lives.
void pass_file_drops_to_page(WebKitWebView* view);

}  // namespace shell
