// The data-access framework: datasets, fields, data sources and data links.
#pragma once

#include "dataset/bcd.h"
#include "dataset/dataset.h"
#include "dataset/datasource.h"
#include "dataset/dbconsts.h"
#include "dataset/fields.h"
