// Conversion between Values and GVariants, driven by the contract's signatures.
#include "platform/ipc/Glib_linux.h"

namespace platform::ipc {
namespace {

const char* KindName(const Value& value) {
  static const char* const kNames[] = {"bool",   "uint8",  "int16",       "uint16",
                                       "int32",  "uint32", "int64",       "uint64",
                                       "double", "string", "object path", "list"};
  return kNames[value.index()];
}

template <typename T>
const T* As(const Value& value, const char* want, std::string& error) {
  const T* p = std::get_if<T>(&value);
  if (p == nullptr) error = std::string("expected ") + want + ", got " + KindName(value);
  return p;
}

GVariant* ToContainer(const Value& value, const GVariantType* type, std::string& error) {
  const List* list = As<List>(value, g_variant_type_peek_string(type), error);
  if (list == nullptr) return nullptr;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, type);
  if (g_variant_type_is_array(type)) {
    const GVariantType* element = g_variant_type_element(type);
    for (const Value& item : *list) {
      GVariant* v = ToVariant(item, element, error);
      if (v == nullptr) return g_variant_builder_clear(&builder), nullptr;
      g_variant_builder_add_value(&builder, v);
    }
  } else {  // structure or dictionary entry
    gsize fields = g_variant_type_n_items(type);
    if (fields != list->size()) {
      error = "expected " + std::to_string(fields) + " fields, got " + std::to_string(list->size());
      g_variant_builder_clear(&builder);
      return nullptr;
    }
    const GVariantType* field = g_variant_type_first(type);
    for (const Value& item : *list) {
      GVariant* v = ToVariant(item, field, error);
      if (v == nullptr) return g_variant_builder_clear(&builder), nullptr;
      g_variant_builder_add_value(&builder, v);
      field = g_variant_type_next(field);
    }
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

GVariant* ToVariant(const Value& value, const GVariantType* type, std::string& error) {
  switch (g_variant_type_peek_string(type)[0]) {
    case 'b':
      if (auto p = As<bool>(value, "bool", error)) return g_variant_new_boolean(*p);
      return nullptr;
    case 'y':
      if (auto p = As<uint8_t>(value, "uint8", error)) return g_variant_new_byte(*p);
      return nullptr;
    case 'n':
      if (auto p = As<int16_t>(value, "int16", error)) return g_variant_new_int16(*p);
      return nullptr;
    case 'q':
      if (auto p = As<uint16_t>(value, "uint16", error)) return g_variant_new_uint16(*p);
      return nullptr;
    case 'i':
      if (auto p = As<int32_t>(value, "int32", error)) return g_variant_new_int32(*p);
      return nullptr;
    case 'u':
      if (auto p = As<uint32_t>(value, "uint32", error)) return g_variant_new_uint32(*p);
      return nullptr;
    case 'x':
      if (auto p = As<int64_t>(value, "int64", error)) return g_variant_new_int64(*p);
      return nullptr;
    case 't':
      if (auto p = As<uint64_t>(value, "uint64", error)) return g_variant_new_uint64(*p);
      return nullptr;
    case 'd':
      if (auto p = As<double>(value, "double", error)) return g_variant_new_double(*p);
      return nullptr;
    case 's':
      if (auto p = As<std::string>(value, "string", error)) {
        // The bus carries UTF-8 only; anything else would be cut off by the peer.
        if (!g_utf8_validate(p->data(), static_cast<gssize>(p->size()), nullptr)) {
          error = "text is not valid UTF-8";
          return nullptr;
        }
        return g_variant_new_string(p->c_str());
      }
      return nullptr;
    case 'g':
      if (auto p = As<std::string>(value, "signature", error)) {
        if (!g_variant_is_signature(p->c_str())) return error = "not a signature", nullptr;
        return g_variant_new_signature(p->c_str());
      }
      return nullptr;
    case 'o':
      if (auto p = As<ObjectPath>(value, "object path", error)) {
        if (!g_variant_is_object_path(p->path.c_str()))
          return error = "not an object path: " + p->path, nullptr;
        return g_variant_new_object_path(p->path.c_str());
      }
      return nullptr;
    case 'a':
    case '(':
    case '{':
      return ToContainer(value, type, error);
    default:
      error = std::string("type ") + g_variant_type_peek_string(type)[0] + " is not supported";
      return nullptr;
  }
}

GVariant* ToTuple(const Args& args, const std::string& signature, Status& status) {
  if (!g_variant_type_string_is_valid(signature.c_str())) {
    status = Status::Failure(E_INVALIDARG, "invalid signature " + signature);
    return nullptr;
  }
  GVariantType* type = g_variant_type_new(signature.c_str());
  gsize count = g_variant_type_n_items(type);
  if (count != args.size()) {
    status = Status::Failure(E_INVALIDARG, "expected " + std::to_string(count) + " arguments " +
                                               signature + ", got " + std::to_string(args.size()));
    g_variant_type_free(type);
    return nullptr;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, type);
  const GVariantType* item = g_variant_type_first(type);
  for (size_t i = 0; i < args.size(); ++i, item = g_variant_type_next(item)) {
    std::string error;
    GVariant* v = ToVariant(args[i], item, error);
    if (v == nullptr) {
      status = Status::Failure(
          E_INVALIDARG, "argument " + std::to_string(i + 1) + " of " + signature + ": " + error);
      g_variant_builder_clear(&builder);
      g_variant_type_free(type);
      return nullptr;
    }
    g_variant_builder_add_value(&builder, v);
  }
  g_variant_type_free(type);
  status = Status{};
  return g_variant_builder_end(&builder);
}

Value FromVariant(GVariant* variant) {
  switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return static_cast<bool>(g_variant_get_boolean(variant));
    case G_VARIANT_CLASS_BYTE:
      return static_cast<uint8_t>(g_variant_get_byte(variant));
    case G_VARIANT_CLASS_INT16:
      return static_cast<int16_t>(g_variant_get_int16(variant));
    case G_VARIANT_CLASS_UINT16:
      return static_cast<uint16_t>(g_variant_get_uint16(variant));
    case G_VARIANT_CLASS_INT32:
      return static_cast<int32_t>(g_variant_get_int32(variant));
    case G_VARIANT_CLASS_UINT32:
      return static_cast<uint32_t>(g_variant_get_uint32(variant));
    case G_VARIANT_CLASS_INT64:
      return static_cast<int64_t>(g_variant_get_int64(variant));
    case G_VARIANT_CLASS_UINT64:
      return static_cast<uint64_t>(g_variant_get_uint64(variant));
    case G_VARIANT_CLASS_DOUBLE:
      return g_variant_get_double(variant);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_SIGNATURE:
      return std::string(g_variant_get_string(variant, nullptr));
    case G_VARIANT_CLASS_OBJECT_PATH:
      return ObjectPath{g_variant_get_string(variant, nullptr)};
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* inner = g_variant_get_variant(variant);
      Value value = FromVariant(inner);
      g_variant_unref(inner);
      return value;
    }
    case G_VARIANT_CLASS_ARRAY:
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY:
      return FromTuple(variant);
    default:  // maybe types and file handles never cross our interfaces
      return List{};
  }
}

Args FromTuple(GVariant* tuple) {
  Args args;
  gsize n = g_variant_n_children(tuple);
  args.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(tuple, i);
    args.push_back(FromVariant(child));
    g_variant_unref(child);
  }
  return args;
}

Status StatusFromGError(const GError* error) {
  if (error == nullptr) return Status{};
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    Status status = Status::Failure(HResultFromErrorName(name ? name : ""), {});
    status.errorName = name ? name : "";
    g_free(name);
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    status.description = copy->message;
    g_error_free(copy);
    return status;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CLOSED:
        return Status::Failure(RPC_E_DISCONNECTED, error->message);
      case G_IO_ERROR_TIMED_OUT:
        return Status::Failure(HRESULT_FROM_WIN32(ERROR_TIMEOUT), error->message);
      case G_IO_ERROR_CANCELLED:
        return Status::Failure(E_ABORT, error->message);
      case G_IO_ERROR_INVALID_ARGUMENT:  // a reply that does not fit the contract
        return Status::Failure(E_UNEXPECTED, error->message);
      default:
        return Status::Failure(E_FAIL, error->message);
    }
  }
  // GDBus's own errors (G_DBUS_ERROR) carry the bus's error names.
  gchar* name = g_dbus_error_encode_gerror(error);
  HRESULT hr = HResultFromErrorName(name);
  g_free(name);
  return Status::Failure(hr, error->message ? error->message : "");
}

}  // namespace platform::ipc
