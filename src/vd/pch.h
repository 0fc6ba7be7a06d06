// Precompiled for every engine source: the binding library dominates compile time.
#pragma once
#include <boost/python.hpp>
#include <boost/exception/all.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
