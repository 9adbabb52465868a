// Looking inside the user's EPUB ebook without unpacking it: whether it can be used at all
// (checkEpub, isDrm) and its title and first author (epubMeta).
//
// Each call opens the file afresh as a ZIP archive, looks only at entry names and at the
// container and package documents, and closes it before returning; nothing is extracted to
// disk and at most 4 MiB of each document is read, whatever the archive holds. Entry names are
// compared byte for byte. The functions keep no state and are safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

// The one error for a file that is not a usable EPUB; callers may compare against it.
const Error& notEpubError();
// The error for a copy-protected book.
const Error& drmError();

// No error when the ebook can be used; otherwise notEpubError() (not a ZIP archive, unreadable,
// missing, or without "META-INF/container.xml") or drmError(). The container's content is not
// looked at: a broken package document passes here and simply yields no title later.
Status checkEpub(const std::filesystem::path& ebook);

// True when the book is copy-protected, so that nobody can read its text: the archive has an
// entry named "META-INF/rights.xml", "META-INF/sinf.xml" (store DRM) or "META-INF/license.lcpl"
// (Readium LCP), or its "META-INF/encryption.xml" names a resource that is not a font (fonts
// may be obfuscated, by their algorithm or any cipher, and the book stays readable). False for
// a file that is no archive.
bool isDrm(const std::filesystem::path& ebook);

struct EpubInfo {
  std::string title;   // trimmed; empty when unknown
  std::string author;  // the first creator, trimmed; empty when unknown
};

// Title and first author from the package document that the container's first rootfile names.
// Never fails: anything unreadable gives empty texts, and the caller falls back to the file name.
EpubInfo epubMeta(const std::filesystem::path& ebook);

// Lexical cleaning of a slash-separated path: repeated "/" collapse, "." elements go,
// ".." removes the element before it, a trailing "/" goes, and an empty path becomes ".".
// Backslashes are ordinary characters. A leading "/" stays.
std::string cleanSlashPath(std::string_view path);

// The archive entry that an href of the package document at packagePath names: the href's path
// ("#..." and "?..." dropped, percent-decoded) joined to the package document's folder and
// cleaned as above. It may still point outside the archive ("../x", "/x").
std::string hrefEntry(std::string_view packagePath, std::string_view href);

}  // namespace tv
