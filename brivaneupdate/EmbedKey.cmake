# cmake -DPEM=<public key .pem> -DOUT=<header> -P EmbedKey.cmake
# Writes the header that compiles a feed-signing public key into the update
# module, as the PEM text itself (the module reads it with publicKeyFromPem).
file(READ ${PEM} pem)
if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
  message(FATAL_ERROR "${PEM} is not a PEM public key")
endif()
set(text "// Generated from ${PEM}; do not edit.\n#pragma once\n\nnamespace brivaneup {\ninline constexpr char kFeedPublicKeyPem[] = R\"pem(${pem})pem\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
