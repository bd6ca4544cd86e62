/*
 * Parses a raw mail with GMime and measures the resulting object tree in one recursive walk, which
 * returns the depth and adds up the objects through a reference. The counts are taken before the
 * message is released, as the tree belongs to it.
 */
#include "platform/mail/testing/LibraryTree.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

namespace platform::mail::testing {
namespace {

// The depth below `object`, counting the objects on the way.
size_t Walk(GMimeObject* object, size_t& objects) {
  if (!object) return 0;
  ++objects;
  // Only containers add a level. A multipart holding a text and an attached message with a text
  // body gives depth 2 and 4 objects; a single text gives 0 and 1.
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    size_t deepest = 0;
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
      deepest = std::max(deepest, Walk(g_mime_multipart_get_part(multipart, i), objects));
    return 1 + deepest;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return 1 + (message ? Walk(g_mime_message_get_mime_part(message), objects) : 0);
  }
  return 0;
}

}  // namespace

std::optional<LibraryTree> ReadLibraryTree(std::string_view raw) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) return std::nullopt;
  LibraryTree tree;
  tree.depth = Walk(g_mime_message_get_mime_part(message), tree.objects);
  g_object_unref(message);
  return tree;
}

}  // namespace platform::mail::testing
