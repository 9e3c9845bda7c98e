/*
 * Holds the parts of method binding that do not depend on a method's type: naming and translating
 * call errors, printing reports, and binding the object. The templated call entries convert
 * arguments, call bind, run the body and turn to these reports when a step fails. The report
 * functions are noexcept because they run at the engine boundary, some of them inside exception
 * handlers.
 */
#include "engine/method_bind.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace engine {

std::string_view call_error_name(CallError::Code c) noexcept {
  switch (c) {
    case CallError::Code::Ok: return "ok";
    case CallError::Code::InvalidMethod: return "invalid method";
    case CallError::Code::InvalidArgument: return "invalid argument";
    case CallError::Code::TooManyArguments: return "too many arguments";
    case CallError::Code::TooFewArguments: return "too few arguments";
    case CallError::Code::InstanceIsNull: return "instance is null";
    case CallError::Code::Failed: return "call failed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn about a code left out.
  return "?";
}

gde::GDExtensionCallError to_engine(const CallError& e) noexcept {
  // `expected` has two meanings: the wanted type's number for an invalid argument, the parameter
  // count for a wrong count. Three arguments to a two-parameter method give TOO_MANY_ARGUMENTS
  // with expected 2 and argument 0.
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

void MethodBind::report(std::string_view what, std::source_location where) const noexcept {
  try {
    print_error_in(qualified_name(), fmt::format("{}: {}", qualified_, what), where);
  } catch (...) {
    print_error_in(qualified_name(), what, where);
  }
}

void MethodBind::report_fault(const char* what, std::source_location where) const noexcept {
  // A fixed buffer on the stack, since the fault may have come from exhausted memory; longer text
  // is cut at 767 characters.
  char text[768];
  if (what)
    std::snprintf(text, sizeof text, "%s: fault: %s", qualified_name(), what);
  else
    std::snprintf(text, sizeof text, "%s: fault: unknown exception", qualified_name());
  print_error_in(qualified_name(), text, where);
}

void MethodBind::report_argument(int index, std::string_view given, std::source_location where) const noexcept {
  // `index` must be a valid 0-based parameter index, as it is not checked here. The message counts
  // from 1, so index 0 prints as argument 1.
  const ArgInfo& a = args_[static_cast<std::size_t>(index)];
  // An object parameter is named by its required class, which tells more than the bare type when
  // an object of another class was given.
  const std::string_view want =
      a.type == VariantType::Object && !a.class_name.empty() ? std::string_view(a.class_name) : type_name(a.type);
  try {
    print_error_in(qualified_name(),
                   fmt::format("{}: cannot convert argument {} ({}) from {} to {}", qualified_, index + 1, a.name,
                               given, want),
                   where);
  } catch (...) {
    print_error_in(qualified_name(), "cannot convert an argument", where);
  }
}

void MethodBind::report_refused(int index, std::string_view why, std::source_location where) const noexcept {
  const ArgInfo& a = args_[static_cast<std::size_t>(index)];
  try {
    // `why` continues the sentence, so it has to begin with a verb and no capital.
    print_error_in(qualified_name(), fmt::format("{}: argument {} ({}) {}", qualified_, index + 1, a.name, why), where);
  } catch (...) {
    print_error_in(qualified_name(), "refused an argument", where);
  }
}

std::string_view MethodBind::describe(const Variant& given) noexcept {
  // An object is named by its class, so the report can tell a null from an object of the wrong
  // class.
  if (given.type() == VariantType::Object) return describe_object(given.object());
  return type_name(given.type());
}

std::string_view MethodBind::describe_object(gde::GDExtensionObjectPtr o) noexcept {
  if (!o) return "null";
  // Only an object found among the library's own instances is asked for its class; for others the
  // answer stays general.
  if (const Object* mine = instance_of_object(o)) return mine->get_class();
  return "another class";
}

void MethodBind::report_failure(const char* why, std::source_location where) const noexcept {
  char text[768];
  std::snprintf(text, sizeof text, "%s: %s", qualified_name(), why ? why : "failed");
  print_error_in(qualified_name(), text, where);
}

// On true the caller owes the matching release, exclusive or shared. On false nothing is held, so
// the caller must return without releasing.
bool MethodBind::bind(Object* self, bool exclusive, CallError& error) const {
  if (exclusive ? self->bind_exclusive() : self->bind_shared()) return true;
  error.code = CallError::Code::Failed;
  report("object is busy in another call");
  return false;
}

}  // namespace engine
