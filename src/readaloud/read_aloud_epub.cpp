/*
 * Makes the new EPUB in three steps: plan, write, rename. planPackage reads from the ebook's
 * archive and works out in memory the upgraded package, the texts that replace entries and the
 * entries to add, so a package that can't be read fails before anything is written. writeArchive
 * merges that Plan with the ebook's entries and uses it up by moving its texts out.
 * writeReadAloudEpub keeps the ebook's archive open throughout, since copied entries are read only
 * when the new archive is closed.
 */
#include "readaloud/read_aloud_epub.h"

#include <chrono>
#include <map>
#include <set>

#include "base/files.h"
#include "base/hold_point.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "library/epub.h"
#include "library/epub_text.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "readaloud/archive_paths.h"
#include "readaloud/content_document.h"
#include "readaloud/nav_document.h"
#include "readaloud/package_document.h"
#include "readaloud/package_zip.h"
#include "readaloud/smil_document.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStyle = "/* The sentence being read aloud. */\n"
                                    ".-epub-media-overlay-active {\n"
                                    "  background-color: #fff2a8;\n"
                                    "  color: inherit;\n"
                                    "}\n";

Error unreadable(std::string_view why) { return Error("couldn't read the ebook: " + std::string(why)); }

// A document of the ebook whole, or an error when it is missing or past the documents' limit
// (cutting it would break it).
Result<std::string> readWhole(const ZipArchive& zip, std::string_view entry) {
  const auto index = zip.find(entry);
  if (!index) return fail(unreadable(std::string(entry) + " is missing"));
  // One byte more than the limit is asked for, so that a document of exactly the limit passes and
  // a longer one shows itself by its size.
  std::string doc = zip.readPrefix(*index, kEpubDocumentLimit + 1);
  if (doc.size() > kEpubDocumentLimit) return fail(unreadable(std::string(entry) + " is too large"));
  return doc;
}

// The file name without its folder and last extension: "OEBPS/ch1.xhtml" gives "ch1" and
// "a.b.html" gives "a.b". A dot at the very start is part of the name, so ".html" does not become
// empty.
std::string stemOf(std::string_view entry) {
  const auto slash = entry.rfind('/');
  std::string_view name = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Entry names of the new files: never one the ebook has, nor one of its folders, nor one
// already given out, compared without regard to case (as the container requires and as
// Windows extracts).
class EntryNames {
 public:
  explicit EntryNames(const ZipArchive& zip) {
    for (std::size_t i = 0; i < zip.size(); ++i) take(zip.name(i));
  }
  // folder goes in front as it is, so it must be empty or end in a slash. A taken name gets the
  // first free number from 2 on: when "text/ch1.xhtml" and "notes/ch1.xhtml" are both read, the
  // second SMIL document is "ch1-2.smil".
  std::string fresh(std::string_view folder, std::string_view stem, std::string_view ext) {
    std::string name = std::string(folder) + std::string(stem) + std::string(ext);
    for (int n = 2; taken_.contains(toLower(name)); ++n) {
      name = std::string(folder) + std::string(stem) + "-" + std::to_string(n) + std::string(ext);
    }
    take(name);
    return name;
  }

 private:
  // The name and each folder above it.
  void take(std::string_view name) {
    std::string folded = toLower(name);
    while (!folded.empty() && folded.back() == '/') folded.pop_back();
    // "OEBPS/Text/a.xhtml" takes "oebps", "oebps/text" and "oebps/text/a.xhtml". An archive need
    // not have entries for its folders, so they are learnt from the names below them.
    for (auto slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
      taken_.insert(folded.substr(0, slash));
    }
    taken_.insert(std::move(folded));
  }
  std::set<std::string> taken_;
};

std::string nowUtc() {
  Time t;
  t.unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return formatUtcSeconds(t);
}

// What the new archive holds besides the ebook's entries as they are.
struct Plan {
  std::string packageEntry, package;                       // the package document, upgraded
  std::map<std::string, std::string> replaced;             // entry -> its new text
  std::vector<std::pair<std::string, std::string>> added;  // new entries, after the ebook's own
  std::string audioEntry;
};

Result<Plan> planPackage(const ZipArchive& zip, const std::vector<OverlaidDocument>& documents,
                         const PackageAudio& audio) {
  Plan plan;
  const auto rootfiles = containerRootfiles(zip.readPrefix("META-INF/container.xml", kEpubDocumentLimit));
  if (!rootfiles || rootfiles->empty()) return fail(unreadable("it names no package document"));
  // Where the container names several packages, the first is the one used.
  plan.packageEntry = cleanSlashPath(rootfiles->front());
  auto opf = readWhole(zip, plan.packageEntry);
  if (!opf) return fail(opf.error());
  auto info = readPackage(*opf, plan.packageEntry);
  if (!info) return fail(unreadable(info.error().text()));
  const bool upgrade = !info->epub3();

  // Each new entry name has to come from here and each new id from info->freshId, as both remember
  // what they gave out.
  EntryNames names(zip);
  // A folder of our own, which nothing of the ebook is in.
  const std::string folder = names.fresh(entryFolder(plan.packageEntry), "readaloud", "") + "/";
  plan.audioEntry = names.fresh(folder, "audio", audio.mediaType == "audio/mpeg" ? std::string_view(".mp3") : ".m4a");
  const std::string styleEntry = names.fresh(folder, "readaloud", ".css");
  plan.added.emplace_back(styleEntry, std::string(kStyle));
  const std::int64_t audioMs = toMillis(audio.seconds);

  PackageChanges changes;
  changes.activeClass = std::string(kActiveClass);
  changes.modified = nowUtc();
  for (const OverlaidDocument& doc : documents) {
    // An overlay has to be tied to a manifest item, so a read document that the manifest doesn't
    // name is an error and is not just left out.
    const ManifestItem* item = info->itemByEntry(doc.path);
    if (item == nullptr) return fail(unreadable(doc.path + " is not in its package"));
    const std::string smilEntry = names.fresh(folder, stemOf(doc.path), ".smil");
    const std::string smilFolder = entryFolder(smilEntry);
    // Each href is relative to the folder of the document that holds it: the SMIL document's for
    // the text and the audio, the content document's for the style.
    SmilDocument smil =
        smilDocument(doc.clips, relativeHref(smilFolder, doc.path), relativeHref(smilFolder, plan.audioEntry), audioMs);
    std::string text = linkStyle(doc.xhtml, relativeHref(entryFolder(doc.path), styleEntry));
    plan.replaced[doc.path] = upgrade ? htmlDocument(text) : std::move(text);
    // A document whose every clip lies past the audio's end keeps its spans but is not read.
    if (smil.pars == 0) continue;
    const std::string smilId = info->freshId("overlay-" + item->id);
    changes.overlays.push_back({item->id, smilId, smil.durationMs});
    changes.newItems.push_back({smilId, smilEntry, "application/smil+xml", ""});
    plan.added.emplace_back(smilEntry, std::move(smil.xml));
  }

  // The XHTML documents that are not read aloud need the HTML document type too. Items whose entry
  // the archive lacks are passed over, and entries replaced above are not read again, as that
  // would put the text without its spans back.
  if (upgrade) {
    for (const ManifestItem& item : info->items) {
      if (item.mediaType != "application/xhtml+xml" || plan.replaced.contains(item.entry) || !zip.find(item.entry)) {
        continue;
      }
      auto text = readWhole(zip, item.entry);
      if (!text) return fail(text.error());
      plan.replaced[item.entry] = htmlDocument(*text);
    }
    // A second pass, because the properties are worked out from the final text of the read and the
    // unread documents alike. It goes by item, so two items that name one entry both get them.
    for (const ManifestItem& item : info->items) {
      const auto it = plan.replaced.find(item.entry);
      if (it == plan.replaced.end()) continue;
      if (std::string words = contentProperties(it->second); !words.empty()) {
        changes.properties.emplace_back(item.id, std::move(words));
      }
    }
  }
  // This does not hang on upgrade: an EPUB 3 package without a navigation item gets one too. With
  // no NCX in the archive ncxText stays empty, and the title and the first spine document are what
  // the navigation has to go by.
  if (info->navItem() == nullptr) {
    const ManifestItem* ncx = info->ncxItem();
    std::string ncxText;
    if (ncx != nullptr && zip.find(ncx->entry)) {
      auto text = readWhole(zip, ncx->entry);
      if (!text) return fail(text.error());
      ncxText = std::move(*text);
    }
    const PackageMetadata meta = packageMetadata(*opf);
    const std::string title = meta.titles.empty() ? std::string() : std::string(trimSpace(meta.titles.front()));
    const auto spine = packageSpine(*opf);
    const std::string first =
        spine.empty() ? std::string() : resolveHref(entryFolder(plan.packageEntry), spine.front());
    const std::string navEntry = names.fresh(folder, "nav", ".xhtml");
    changes.newItems.push_back({info->freshId("readaloud-nav"), navEntry, "application/xhtml+xml", "nav"});
    plan.added.emplace_back(navEntry, navFromNcx(ncxText, ncx ? ncx->entry : "", navEntry, title, first));
  }
  changes.newItems.push_back({info->freshId("readaloud-style"), styleEntry, "text/css", ""});
  changes.newItems.push_back({info->freshId("readaloud-audio"), plan.audioEntry, audio.mediaType, ""});
  // Comes last, since changes must hold every overlay, item and property by now.
  auto package = upgradePackage(*opf, *info, changes);
  if (!package) return fail(unreadable(package.error().text()));
  plan.package = std::move(*package);
  return plan;
}

// The archive at path: mimetype, the ebook's entries in their order (the planned ones in place
// of theirs), the new entries, the audio.
Status writeArchive(const fs::path& path, const ZipArchive& zip, Plan& plan, const PackageAudio& audio,
                    const std::stop_token& stop, const std::function<void(double)>& progress) {
  auto archive = PackageZip::create(path);
  if (!archive) return fail(archive.error());
  using Store = PackageZip::Store;
  // Written from a constant and not copied, so that it is first and stored even where the ebook
  // has it elsewhere or compressed; the loop skips the ebook's own.
  Status st = archive->addBytes("mimetype", "application/epub+zip", Store::kStore);
  std::set<std::string> copied;
  // st is tested before each step, so the first error ends the work and is the one returned.
  for (std::size_t i = 0; st && i < zip.size(); ++i) {
    const std::string name(zip.name(i));
    // Folders need no entries; a name stored twice is read as its first entry everywhere here.
    if (name.empty() || name == "mimetype" || name.back() == '/' || !copied.insert(name).second) continue;
    if (name == plan.packageEntry) {
      st = archive->addBytes(name, std::move(plan.package), Store::kCompress, zip.nameIsUtf8(i));
    } else if (auto it = plan.replaced.find(name); it != plan.replaced.end()) {
      st = archive->addBytes(name, std::move(it->second), Store::kCompress, zip.nameIsUtf8(i));
    } else {
      st = archive->addCopy(name, zip, i);
    }
  }
  for (auto& [name, text] : plan.added) {
    if (st) st = archive->addBytes(name, std::move(text), Store::kCompress);
  }
  if (st) st = archive->addFile(plan.audioEntry, audio.file);
  // The one place where stop is asked; a stop during planning takes effect only here.
  if (st) st = archive->close(stop, progress);
  return st;
}

}  // namespace

Status writeReadAloudEpub(const fs::path& ebook, const std::vector<OverlaidDocument>& documents,
                          const PackageAudio& audio, const fs::path& out, const std::stop_token& stop,
                          const std::function<void(double)>& progress) {
  const auto zip = ZipArchive::open(ebook);
  if (!zip) return fail(unreadable("that isn't an EPUB ebook"));
  auto plan = planPackage(*zip, documents, audio);
  if (!plan) return fail(plan.error());
  fs::path tmp = out;
  tmp += ".tmp";
  (void)platform::removeAll(tmp);
  // The archive object is gone when this returns, so after a failure libzip has discarded its work
  // before tmp is removed. stop is not asked again after this: an archive that was completed is
  // put in place.
  Status st = writeArchive(tmp, *zip, *plan, audio, stop, progress);
  if (st) holdPoint("place readaloud.epub");
  if (st) st = platform::renameSynced(tmp, out);
  if (!st) (void)platform::removeAll(tmp);
  return st;
}

}  // namespace tv
