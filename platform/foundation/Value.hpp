#pragma once
// The platform's property-list value (NSDictionary, NSArray, NSString, NSNumber, NSData, NSDate,
// NSNull) is the value library's.

#include "kestrova/values/Value.hpp"

namespace platform {

using kestrova::values::Array;
using kestrova::values::Data;
using kestrova::values::Date;
using kestrova::values::Dictionary;
using kestrova::values::find;
using kestrova::values::findString;
using kestrova::values::Value;

}  // namespace platform
