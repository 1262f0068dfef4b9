#pragma once
// The folders the web view keeps its own data and cache in, kept private to the person.
namespace melvok_desktop::shell {

// Narrows the web view's data and cache folders (when there) to 0700: the umask keeps new
// ones private, this mends folders an earlier run left wider.
void web_folders_private();

}  // namespace melvok_desktop::shell
