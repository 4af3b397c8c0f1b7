# cmake -DPEM=<public keys .pem> -DOUT=<header> -P EmbedKey.cmake
# Writes the header that compiles the feed-signing public keys into the update
# module, as the PEM text itself, one block per key (the module reads it with
# publicKeysFromPem).
file(READ ${PEM} pem)
if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
  message(FATAL_ERROR "${PEM} holds no PEM public key")
endif()
# The text goes into the shipped module as it is: never a private key.
if(pem MATCHES "PRIVATE KEY")
  message(FATAL_ERROR "${PEM} holds a private key; list only public keys there")
endif()
set(text "// Generated from ${PEM}; do not edit.\n#pragma once\n\nnamespace brivaneup {\ninline constexpr char kFeedPublicKeysPem[] = R\"pem(${pem})pem\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
