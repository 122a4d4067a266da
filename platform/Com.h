#pragma once
// The COM and OLE Automation layer, everything at once.
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"
#include "platform/TypeInfo.h"
#include "platform/ComObj.h"
#include "platform/ComCP.h"
#include "platform/ComReg.h"
#include "platform/ComDisp.h"
#include "platform/OleIntf.h"
