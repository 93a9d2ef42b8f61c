# Sourced by the release scripts: the Authenticode digest of a PE file.

# authenticode_digest <file> <scratch folder>: prints the SHA-256 Authenticode
# digest of the file, signed or not (the digest leaves out the checksum and
# the signature, so a signed file has its unsigned build's digest).
authenticode_digest() {
  rm -f "$2/digest.der"
  osslsigncode extract-data -h sha256 -in "$1" -out "$2/digest.der" >/dev/null 2>&1 &&
    openssl asn1parse -inform DER -in "$2/digest.der" |
    sed -n 's/.*prim: OCTET STRING *\[HEX DUMP\]://p' | tail -n 1
}
