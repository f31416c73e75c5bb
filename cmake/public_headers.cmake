# The public headers, the C API, each named once: the install puts them under
# include/grammask/ keeping their folders, the header checks compile them as C11 and C++, and
# the public_api test holds the README's list, the shared library's exports and the Python
# binding to what they declare. Any header not named here is internal.
set(GRAMMASK_PUBLIC_HEADERS
  base/error.h
  grammar/grammar.h
  schema/schema.h
  jsonschema/jsonschema.h
  engine/engine.h
  tokens/vocab.h
  tokens/tokens.h)
