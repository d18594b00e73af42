// Numbers of the SNMP protocol layer: status codes, syntax identifiers, PDU
// types, error statuses, versions, security levels and models.
//
// Every result code the library returns is one of these named constants;
// callers compare against the names, never against bare numbers.
#pragma once

#include <cstdint>

namespace tessal {

// ---- Status codes of sessions, messages and BER decoding ------------------
constexpr int SNMP_CLASS_SUCCESS = 0;
constexpr int SNMP_CLASS_ERROR = -1;
constexpr int SNMP_CLASS_RESOURCE_UNAVAIL = -2;
constexpr int SNMP_CLASS_INTERNAL_ERROR = -3;
constexpr int SNMP_CLASS_UNSUPPORTED = -4;
constexpr int SNMP_CLASS_TIMEOUT = -5;
constexpr int SNMP_CLASS_INVALID = -10;
constexpr int SNMP_CLASS_INVALID_PDU = -11;
constexpr int SNMP_CLASS_INVALID_TARGET = -12;
constexpr int SNMP_CLASS_INVALID_NOTIFYID = -15;
constexpr int SNMP_CLASS_INVALID_OID = -17;
constexpr int SNMP_CLASS_INVALID_ADDRESS = -18;
constexpr int SNMP_CLASS_ERR_STATUS_SET = -19;
constexpr int SNMP_CLASS_TL_UNSUPPORTED = -20;
constexpr int SNMP_CLASS_TL_IN_USE = -21;
constexpr int SNMP_CLASS_TL_FAILED = -22;
constexpr int SNMP_CLASS_BADVERSION = -50;
constexpr int SNMP_CLASS_ASN1ERROR = -51;

// ---- SNMP error statuses (RFC 3416) ---------------------------------------
// SNMP_ERROR_TOO_BIG doubles as the decoding result "message decoded but too
// big for a response".
constexpr int SNMP_ERROR_SUCCESS = 0;
constexpr int SNMP_ERROR_TOO_BIG = 1;
constexpr int SNMP_ERROR_NO_SUCH_NAME = 2;
constexpr int SNMP_ERROR_BAD_VALUE = 3;
constexpr int SNMP_ERROR_READ_ONLY = 4;
constexpr int SNMP_ERROR_GENERAL_VB_ERR = 5;
constexpr int SNMP_ERROR_NO_ACCESS = 6;
constexpr int SNMP_ERROR_WRONG_TYPE = 7;
constexpr int SNMP_ERROR_WRONG_LENGTH = 8;
constexpr int SNMP_ERROR_WRONG_ENCODING = 9;
constexpr int SNMP_ERROR_WRONG_VALUE = 10;
constexpr int SNMP_ERROR_NO_CREATION = 11;
constexpr int SNMP_ERROR_INCONSIST_VAL = 12;
constexpr int SNMP_ERROR_RESOURCE_UNAVAIL = 13;
constexpr int SNMP_ERROR_COMITFAIL = 14;
constexpr int SNMP_ERROR_UNDO_FAIL = 15;
constexpr int SNMP_ERROR_AUTH_ERR = 16;
constexpr int SNMP_ERROR_NOT_WRITEABLE = 17;
constexpr int SNMP_ERROR_INCONSIS_NAME = 18;
constexpr int SNMP_ERROR_INCONSIST_NAME = SNMP_ERROR_INCONSIS_NAME;  // the same status, spelt like the others

// The generic trap authenticationFailure (SNMPv2-MIB snmpTraps.5).
inline constexpr const char* authenticationFailureOid = "1.3.6.1.6.3.1.1.5.5";

// ---- Message processing results (SNMPv3_MP_*) -----------------------------
constexpr int SNMPv3_MP_ERROR = -1400;
constexpr int SNMPv3_MP_OK = -1401;
constexpr int SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL = -1402;
constexpr int SNMPv3_MP_NOT_IN_TIME_WINDOW = -1403;
constexpr int SNMPv3_MP_DOUBLED_MESSAGE = -1404;
constexpr int SNMPv3_MP_INVALID_MESSAGE = -1405;
constexpr int SNMPv3_MP_INVALID_ENGINEID = -1406;
constexpr int SNMPv3_MP_NOT_INITIALIZED = -1407;
constexpr int SNMPv3_MP_PARSE_ERROR = -1408;
constexpr int SNMPv3_MP_UNKNOWN_MSGID = -1409;
constexpr int SNMPv3_MP_MATCH_ERROR = -1410;
constexpr int SNMPv3_MP_COMMUNITY_ERROR = -1411;
constexpr int SNMPv3_MP_WRONG_USER_NAME = -1412;
constexpr int SNMPv3_MP_BUILD_ERROR = -1413;
constexpr int SNMPv3_MP_USM_ERROR = -1414;
constexpr int SNMPv3_MP_UNKNOWN_PDU_HANDLERS = -1415;
constexpr int SNMPv3_MP_UNAVAILABLE_CONTEXT = -1416;
constexpr int SNMPv3_MP_UNKNOWN_CONTEXT = -1417;
constexpr int SNMPv3_MP_REPORT_SENT = -1418;
// A Report PDU was to answer a message whose reportableFlag is clear: not
// built, not sent (RFC 3412 7.1 step 3).
constexpr int SNMPv3_MP_NOT_REPORTABLE = -1419;

// ---- User-based security results (SNMPv3_USM_*) ---------------------------
constexpr int SNMPv3_USM_OK = 1400;
constexpr int SNMPv3_USM_ERROR = 1401;
constexpr int SNMPv3_USM_ERROR_CONFIGFILE = 1402;
constexpr int SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL = 1403;
constexpr int SNMPv3_USM_UNKNOWN_SECURITY_NAME = 1404;
constexpr int SNMPv3_USM_ENCRYPTION_ERROR = 1405;
constexpr int SNMPv3_USM_DECRYPTION_ERROR = 1406;
constexpr int SNMPv3_USM_AUTHENTICATION_ERROR = 1407;
constexpr int SNMPv3_USM_AUTHENTICATION_FAILURE = 1408;
constexpr int SNMPv3_USM_PARSE_ERROR = 1409;
constexpr int SNMPv3_USM_UNKNOWN_ENGINEID = 1410;
constexpr int SNMPv3_USM_NOT_IN_TIME_WINDOW = 1411;
constexpr int SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL = 1412;
constexpr int SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL = 1413;
constexpr int SNMPv3_USM_ADDRESS_ERROR = 1414;
constexpr int SNMPv3_USM_FILECREATE_ERROR = 1415;
constexpr int SNMPv3_USM_FILEOPEN_ERROR = 1416;
constexpr int SNMPv3_USM_FILERENAME_ERROR = 1417;
constexpr int SNMPv3_USM_FILEDELETE_ERROR = 1418;
constexpr int SNMPv3_USM_FILEWRITE_ERROR = 1419;
constexpr int SNMPv3_USM_FILEREAD_ERROR = 1420;

// ---- Syntax identifiers (BER tags of values) ------------------------------
constexpr uint8_t sNMP_SYNTAX_INT = 0x02;
constexpr uint8_t sNMP_SYNTAX_INT32 = 0x02;
constexpr uint8_t sNMP_SYNTAX_BITS = 0x03;
constexpr uint8_t sNMP_SYNTAX_OCTETS = 0x04;
constexpr uint8_t sNMP_SYNTAX_NULL = 0x05;
constexpr uint8_t sNMP_SYNTAX_OID = 0x06;
constexpr uint8_t sNMP_SYNTAX_SEQUENCE = 0x30;
constexpr uint8_t sNMP_SYNTAX_IPADDR = 0x40;
constexpr uint8_t sNMP_SYNTAX_CNTR32 = 0x41;
constexpr uint8_t sNMP_SYNTAX_GAUGE32 = 0x42;
constexpr uint8_t sNMP_SYNTAX_TIMETICKS = 0x43;
constexpr uint8_t sNMP_SYNTAX_OPAQUE = 0x44;
constexpr uint8_t sNMP_SYNTAX_NSAP = 0x45;
constexpr uint8_t sNMP_SYNTAX_CNTR64 = 0x46;
constexpr uint8_t sNMP_SYNTAX_UINT32 = 0x47;
constexpr uint8_t sNMP_SYNTAX_NOSUCHOBJECT = 0x80;
constexpr uint8_t sNMP_SYNTAX_NOSUCHINSTANCE = 0x81;
constexpr uint8_t sNMP_SYNTAX_ENDOFMIBVIEW = 0x82;

// ---- PDU types -------------------------------------------------------------
constexpr uint8_t sNMP_PDU_GET = 0xA0;
constexpr uint8_t sNMP_PDU_GETNEXT = 0xA1;
constexpr uint8_t sNMP_PDU_RESPONSE = 0xA2;
constexpr uint8_t sNMP_PDU_SET = 0xA3;
constexpr uint8_t sNMP_PDU_V1TRAP = 0xA4;
constexpr uint8_t sNMP_PDU_GETBULK = 0xA5;
constexpr uint8_t sNMP_PDU_INFORM = 0xA6;
constexpr uint8_t sNMP_PDU_TRAP = 0xA7;
constexpr uint8_t sNMP_PDU_REPORT = 0xA8;

// ---- Versions, security levels and models ---------------------------------
enum snmp_version { version1 = 0, version2c = 1, version3 = 3 };

constexpr int SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV = 1;
constexpr int SNMP_SECURITY_LEVEL_AUTH_NOPRIV = 2;
constexpr int SNMP_SECURITY_LEVEL_AUTH_PRIV = 3;

constexpr int SNMP_SECURITY_MODEL_V1 = 1;
constexpr int SNMP_SECURITY_MODEL_V2 = 2;
constexpr int SNMP_SECURITY_MODEL_USM = 3;

// ---- Limits ----------------------------------------------------------------
// An OID has at most 128 sub-identifiers (RFC 2578 section 3.5).
constexpr unsigned MAX_OID_LEN = 128;
// The engine's maximum message size: the largest datagram it accepts and
// the largest message it sends (snmpEngineMaxMessageSize and the msgMaxSize
// it announces both say this).
constexpr int MAX_SNMP_PACKET = 4096;

}  // namespace tessal
