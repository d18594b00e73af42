"""The USM protocol names the interop scripts take on their command lines,
mapped to pysnmp's protocol identifiers."""

from pysnmp.entity import config

AUTH = {
    "none": config.usmNoAuthProtocol,
    "md5": config.usmHMACMD5AuthProtocol,
    "sha": config.usmHMACSHAAuthProtocol,
    "sha224": config.usmHMAC128SHA224AuthProtocol,
    "sha256": config.usmHMAC192SHA256AuthProtocol,
    "sha384": config.usmHMAC256SHA384AuthProtocol,
    "sha512": config.usmHMAC384SHA512AuthProtocol,
}
PRIV = {
    "none": config.usmNoPrivProtocol,
    "des": config.usmDESPrivProtocol,
    "3des": config.usm3DESEDEPrivProtocol,
    "aes": config.usmAesCfb128Protocol,
    "aes192": config.usmAesCfb192Protocol,
    "aes256": config.usmAesCfb256Protocol,
    "aes192b": config.usmAesBlumenthalCfb192Protocol,
    "aes256b": config.usmAesBlumenthalCfb256Protocol,
}
