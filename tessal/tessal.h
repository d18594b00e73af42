// Tessal: one include gives an application every public class.
#pragma once

#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
