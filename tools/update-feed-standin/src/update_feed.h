#pragma once

// The update feed's side of an update: an archive of a bundle (gzip tar
// holding the ".app" folder at its top) and its detached signature (SHA-256,
// DER, made with a private key in PEM), and a folder of such files served
// over HTTPS on 127.0.0.1.

#include <string>

namespace update_feed {

// Packs `bundle_path` into `archive_path`; false (reason in *why) on failure.
bool MakeUpdateArchive(const std::string& bundle_path, const std::string& archive_path, std::string* why);

// Writes the signature of `file` made with the PEM private key in
// `private_key_path` to `signature_path`.
bool SignFile(const std::string& private_key_path, const std::string& file, const std::string& signature_path,
              std::string* why);

}  // namespace update_feed
