#pragma once
// The platform's property-list value (NSDictionary, NSArray, NSString, NSNumber, NSData, NSDate,
// NSNull) is the value library's.

#include "kestrova/base/Value.hpp"

namespace platform {

using kestrova::base::Array;
using kestrova::base::Data;
using kestrova::base::Date;
using kestrova::base::Dictionary;
using kestrova::base::find;
using kestrova::base::findString;
using kestrova::base::Value;

}  // namespace platform
