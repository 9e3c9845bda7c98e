#include "engine/method_bind.hpp"

#include <fmt/format.h>

namespace engine {

std::string_view call_error_name(CallError::Code c) {
  switch (c) {
    case CallError::Code::Ok: return "ok";
    case CallError::Code::InvalidMethod: return "invalid method";
    case CallError::Code::InvalidArgument: return "invalid argument";
    case CallError::Code::TooManyArguments: return "too many arguments";
    case CallError::Code::TooFewArguments: return "too few arguments";
    case CallError::Code::InstanceIsNull: return "instance is null";
    case CallError::Code::Failed: return "call failed";
  }
  return "?";
}

gde::GDExtensionCallError to_engine(const CallError& e) {
  gde::GDExtensionCallError out{gde::GDEXTENSION_CALL_OK, 0, 0};
  switch (e.code) {
    case CallError::Code::Ok: break;
    case CallError::Code::InvalidArgument:
      out.error = gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
      out.argument = e.argument;
      out.expected = static_cast<int32_t>(e.expected_type);
      break;
    case CallError::Code::TooManyArguments:
      out.error = gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS;
      out.expected = e.expected;
      break;
    case CallError::Code::TooFewArguments:
      out.error = gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS;
      out.expected = e.expected;
      break;
    case CallError::Code::InstanceIsNull: out.error = gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL; break;
    case CallError::Code::InvalidMethod:
    case CallError::Code::Failed: out.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD; break;
  }
  return out;
}

void MethodBind::report(std::string_view what) const {
  print_error(fmt::format("{}.{}: {}", class_, name_, what));
}

void MethodBind::report_argument(int index, const Variant& given) const {
  const ArgInfo& a = args_[static_cast<std::size_t>(index)];
  std::string want = a.type == VariantType::Object && !a.class_name.empty() ? a.class_name
                                                                           : std::string(type_name(a.type));
  std::string have;
  if (given.type() == VariantType::Object) {
    Object* mine = nullptr;
    if (gde::GDExtensionObjectPtr o = given.object())
      mine = instance_of_class(o, Object::kClassName);
    have = mine ? std::string(mine->get_class()) : given.object() ? "another class" : "null";
  } else {
    have = std::string(type_name(given.type()));
  }
  print_error(fmt::format("{}.{}: cannot convert argument {} ({}) from {} to {}", class_, name_, index + 1,
                          a.name, have, want));
}

bool MethodBind::bind(Object* self, bool exclusive, CallError& error) const {
  if (exclusive ? self->bind_exclusive() : self->bind_shared()) return true;
  error.code = CallError::Code::Failed;
  report("object is busy in another call");
  return false;
}

}  // namespace engine
