"""Writes the slot tables and slot names of the measurement wire messages.

  generate_message_slots.py DESCRIPTOR_SET HEADER SOURCE

DESCRIPTOR_SET is protoc's output for the schema (--include_imports; the
schema is its last file, its imports come first). HEADER gets the slot names
(APMPB<Message>Slot::k<Name>, the X-lists APMPB_SLOTS_<Message> and the type
lists), SOURCE the slot tables and an APMPBMessageType object per message
(APMPBMessageType.h). A file whose text would not change is left untouched,
so that a change to the schema's comments compiles nothing again.

Every fact comes from the descriptors: a slot per field, in declaration
order; the flag word from the label and type; the slot's name from the
slot_name option or the field's name in CamelCase; the enum flag from
carries_enum (enumerations are uint32 fields); the wrapper class unless
no_wrapper (slot_options.proto). A schema this model cannot hold (nested
types, an unsupported field type, two slots of one name, proto3, packed
fields, default values) fails with the message and field named.
"""

import os
import re
import sys

# The pure Python implementation, as for nanopb's generator: it reads the
# descriptors of any protoc version.
os.environ.setdefault("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION", "python")

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory  # noqa: E402

FieldDescriptorProto = descriptor_pb2.FieldDescriptorProto

SINGULAR = "kAPMPBFieldSingular"
REPEATED = "kAPMPBFieldRepeated"
TYPE_FLAGS = {
    FieldDescriptorProto.TYPE_BOOL: "kAPMPBFieldBool",
    FieldDescriptorProto.TYPE_INT32: "kAPMPBFieldInt32",
    FieldDescriptorProto.TYPE_UINT32: "kAPMPBFieldUInt32",
    FieldDescriptorProto.TYPE_INT64: "kAPMPBFieldInt64",
    FieldDescriptorProto.TYPE_UINT64: "kAPMPBFieldUInt64",
    FieldDescriptorProto.TYPE_FLOAT: "kAPMPBFieldFloat",
    FieldDescriptorProto.TYPE_DOUBLE: "kAPMPBFieldDouble",
    FieldDescriptorProto.TYPE_STRING: "kAPMPBFieldString",
    FieldDescriptorProto.TYPE_MESSAGE: "kAPMPBFieldMessage",
    FieldDescriptorProto.TYPE_BYTES: "kAPMPBFieldBytes",
}
# The package of slot_options.proto, whose options the schema sets.
OPTIONS_PACKAGE = "apm"
SLOT_NAME = re.compile(r"[A-Z][A-Za-z0-9]*\Z")


class SchemaError(Exception):
    pass


class Slot:
    def __init__(self, index, field, name, flags, message_type):
        self.index = index
        self.tag = field.number
        self.field_name = field.name
        self.name = name
        self.flags = flags
        self.message_type = message_type


class Message:
    def __init__(self, name, wrapper, slots):
        self.name = name
        self.wrapper = wrapper
        self.slots = slots


def read_schema(data):
    """The schema file's descriptor, parsed with its custom options known."""
    files = descriptor_pb2.FileDescriptorSet.FromString(data).file
    if not files:
        raise SchemaError("the descriptor set holds no file")
    pool = descriptor_pool.DescriptorPool()
    for file in files:
        pool.Add(file)
    options = {}
    for name in ("slot_name", "carries_enum", "no_wrapper"):
        try:
            options[name] = pool.FindExtensionByName(f"{OPTIONS_PACKAGE}.{name}")
        except KeyError:
            raise SchemaError(f"{files[-1].name} does not import slot_options.proto ({name} is unknown)")
    # The descriptor set parsed again with classes of this pool, where the
    # options' extensions are registered: the options are then readable.
    factory = message_factory.MessageFactory(pool)
    classes = factory.GetMessages([file.name for file in files])
    parsed = classes["google.protobuf.FileDescriptorSet"].FromString(data)
    return parsed.file[-1], options


def camel_case(field_name):
    return "".join(part[:1].upper() + part[1:] for part in field_name.split("_"))


def flags_of(where, syntax, field, options):
    label = REPEATED if field.label == FieldDescriptorProto.LABEL_REPEATED else SINGULAR
    # The model's fields are proto2's: a singular one has explicit presence,
    # a repeated one is written unpacked, none has a value of its own when
    # absent. (Before the oneof check: proto3's optional is a oneof.)
    if syntax not in ("", "proto2"):
        raise SchemaError(f"{where}: {syntax} fields are not part of the model (the schema must be proto2)")
    if field.options.packed:
        raise SchemaError(f"{where}: packed fields are not part of the model")
    if field.HasField("default_value"):
        raise SchemaError(f"{where}: default values are not part of the model")
    if field.label == FieldDescriptorProto.LABEL_REQUIRED:
        raise SchemaError(f"{where}: required fields are not part of the model")
    if field.HasField("oneof_index"):
        raise SchemaError(f"{where}: oneof fields are not part of the model")
    kind = TYPE_FLAGS.get(field.type)
    if kind is None:
        type_name = FieldDescriptorProto.Type.Name(field.type)
        raise SchemaError(f"{where}: {type_name} has no flag word in the model")
    if field.options.Extensions[options["carries_enum"]]:
        if field.type != FieldDescriptorProto.TYPE_UINT32:
            raise SchemaError(f"{where}: carries_enum is for uint32 fields")
        kind = "kAPMPBFieldEnum"
    return f"{label} | {kind}"


def message_of(file, message, options):
    if message.nested_type or message.enum_type or message.extension:
        raise SchemaError(f"{message.name}: nested types and extensions are not part of the model")
    slots = []
    names = set()
    for index, field in enumerate(message.field):
        where = f"{message.name}.{field.name}"
        name = field.options.Extensions[options["slot_name"]] or camel_case(field.name)
        if not SLOT_NAME.match(name):
            raise SchemaError(f"{where}: slot name {name!r} is not a CamelCase identifier")
        if name in names:
            raise SchemaError(f"{where}: a second slot named {name}")
        names.add(name)
        message_type = None
        if field.type == FieldDescriptorProto.TYPE_MESSAGE:
            prefix = f".{file.package}."
            if not field.type_name.startswith(prefix) or "." in field.type_name[len(prefix) :]:
                raise SchemaError(f"{where}: {field.type_name} is not a message of {file.name}")
            message_type = field.type_name[len(prefix) :]
        slots.append(Slot(index, field, name, flags_of(where, file.syntax, field, options), message_type))
    if not slots:
        raise SchemaError(f"{message.name}: a message without fields")
    wrapper = not message.options.Extensions[options["no_wrapper"]]
    return Message(message.name, wrapper, slots)


def messages_of(file, options):
    if file.enum_type or file.extension:
        raise SchemaError(f"{file.name}: enumerations and extensions are not part of the model")
    messages = sorted((message_of(file, m, options) for m in file.message_type), key=lambda m: m.name)
    known = {message.name for message in messages}
    for message in messages:
        for slot in message.slots:
            if slot.message_type is not None and slot.message_type not in known:
                raise SchemaError(f"{message.name}.{slot.field_name}: no message {slot.message_type}")
    return messages


def header_text(schema, messages):
    lines = [
        f"// Generated from {schema} by cmake/generate_message_slots.py: do not edit.",
        "//",
        "// Slot names of the measurement wire messages: every slot of every type has a",
        "// name, and code reads and writes fields through them, never by bare number:",
        "//",
        '//   APMPBSetString(event.get(), APMPBEventSlot::kName, "_vs");',
        "//   APMPBGetInt64(bundle, APMPBMeasurementBundleSlot::kEndTimestamp);",
        "//",
        "// APMPB<Message>Slot::k<Name> is the slot index the field operations",
        "// (APMPBFieldAccess.h) and the wire writer (APMPBWireWriter.h) take. A field",
        "// named in the schema carries that name; a field whose use is known is named",
        "// after it (its slot_name option); a field the system only carries through is",
        "// named after its tag (kField15).",
        "//",
        "// APMPB_SLOTS_<Message>(X) lists a type's slots in slot order as",
        "// X(name, slot, tag); APMPB_SLOT_TABLES(X) names every type, in name order,",
        "// and APMPB_WRAPPER_TYPES(X) the types that have a wrapper class.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
    ]
    for message in messages:
        lines.append(f"// {message.name}")
        lines.append(f"#define APMPB_SLOTS_{message.name}(X) \\")
        items = [f"  X({slot.name}, {slot.index}, {slot.tag})" for slot in message.slots]
        lines.append(" \\\n".join(items))
        lines.append(f"struct APMPB{message.name}Slot {{")
        for slot in message.slots:
            lines.append(f"  static constexpr int32_t k{slot.name} = {slot.index};  // tag {slot.tag}")
        lines.append("};")
        lines.append("")
    for macro, names in (
        ("APMPB_SLOT_TABLES", [m.name for m in messages]),
        ("APMPB_WRAPPER_TYPES", [m.name for m in messages if m.wrapper]),
    ):
        lines.append(f"#define {macro}(X) \\")
        lines.append(" \\\n".join(f"  X({name})" for name in names))
        lines.append("")
    return "\n".join(lines)


def source_text(schema, package, messages):
    pb_header = os.path.splitext(os.path.basename(schema))[0] + ".pb.h"
    lines = [
        f"// Generated from {schema} by cmake/generate_message_slots.py: do not edit.",
        "//",
        "// The slot tables of the measurement messages (per slot its flag word, tag,",
        "// schema field name and, for message slots, the field's type) and their",
        "// APMPBMessageType objects, in name order (their ordinals).",
        f'#include "{pb_header}"',
        '#include "measurement/messages/APMPBMessageType.h"',
        "",
        "namespace {",
        "",
    ]
    for message in messages:
        lines.append(f"constexpr APMPBFieldFlags k{message.name}Flags[] = {{")
        lines.extend(f"    {slot.flags}," for slot in message.slots)
        lines.append("};")
        lines.append(f"constexpr APMPBSlot k{message.name}Slots[] = {{")
        for slot in message.slots:
            sub = f"&kAPMPB{slot.message_type}" if slot.message_type else "nullptr"
            lines.append(f'    {{{slot.tag}, "{slot.field_name}", {sub}}},')
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    for ordinal, message in enumerate(messages):
        structure = f"{package}_{message.name}"
        wrapper = "true" if message.wrapper else "false"
        lines.append(
            f'const APMPBMessageType kAPMPB{message.name} = {{"{message.name}", {len(message.slots)}, '
            f"k{message.name}Flags, k{message.name}Slots, &{structure}_msg, sizeof({structure}), "
            f"{wrapper}, {ordinal}}};"
        )
    lines.append("")
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    _, descriptor_set, header, source = argv
    try:
        with open(descriptor_set, "rb") as data:
            file, options = read_schema(data.read())
        messages = messages_of(file, options)
    except SchemaError as error:
        sys.stderr.write(f"generate_message_slots: {error}\n")
        return 1
    write_if_changed(header, header_text(file.name, messages))
    write_if_changed(source, source_text(file.name, file.package, messages))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
