// Notifications: a helper per NOTIFICATION-TYPE that builds the bindings of
// its OBJECTS and hands them to Mib::notify.
#include <vector>

#include "code_parts.h"
#include "cpp_text.h"

namespace tessal::mibgen {

// Builds both parameter lists and the binding statements in one pass over the objects, so the
// three agree in order. The declaration's types carry tessal:: and the definition's do not; a
// parameter added to one list has to go into the other at the same place.
CodeText notification_code(const Notification& n) {
  CodeText code;
  const std::string fn = "notify_" + identifier(n.name);
  std::vector<std::string> params{"tessal::Mib& mib", "const tessal::OctetStr& context"};
  std::vector<std::string> def_params{"Mib& mib", "const OctetStr& context"};
  std::string bindings;
  int i = 0;
  for (const NotificationObject& o : n.objects) {
    const std::string value = identifier(o.name);
    const std::string cls = value_class(o.syntax.kind);
    code.includes.insert(value_header(o.syntax.kind));
    // A scalar has one instance, .0: an object at 1.3.6.1.2.1.1.3 is bound as 1.3.6.1.2.1.1.3.0.
    // For a column this text is replaced below by an instance() call on the column's OID and the
    // row index parameter.
    std::string oid = "Oidx(" + string_literal(o.columnar ? o.oid : o.oid + ".0") + ")";
    if (o.columnar) {
      params.push_back("const tessal::Oidx& " + value + "_index");
      def_params.push_back("const Oidx& " + value + "_index");
      oid = "instance(" + string_literal(o.oid) + ", " + value + "_index)";
    }
    params.push_back("const tessal::" + cls + "& " + value);
    def_params.push_back("const " + cls + "& " + value);
    const std::string at = "vbs[" + std::to_string(i++) + "]";
    bindings += "  " + at + ".set_oid(" + oid + ");\n";
    bindings += "  " + at + ".set_value(" + value + ");\n";
  }
  std::string& d = code.declaration;
  d += "// " + n.name + " (" + n.oid + ").\n";
  d += comment(n.description, "");
  if (!n.objects.empty()) {
    d += "// Each object's value as it is sent; `<object>_index` is the row index of a column.\n";
  }
  d += "// The result of Mib::notify.\n";
  d += wrap_call("int " + fn + "(", params, ");") + "\n";

  std::string& s = code.definition;
  s += wrap_call("int " + fn + "(", def_params, ") {") + "\n";
  // C++ has no arrays of length zero, so a notification without objects passes nullptr and a count
  // of 0 in place of vbs.
  if (n.objects.empty()) {
    s += "  return mib.notify(context, Oidx(" + oid_constant(n.name) + "), nullptr, 0, 0);\n}\n";
    return code;
  }
  s += "  Vbx vbs[" + std::to_string(n.objects.size()) + "];\n" + bindings;
  s += "  return mib.notify(context, Oidx(" + oid_constant(n.name) + "), vbs, " + std::to_string(n.objects.size()) +
       ", 0);\n}\n";
  return code;
}

}  // namespace tessal::mibgen
