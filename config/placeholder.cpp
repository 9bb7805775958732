// The settings record and its merge live here.
namespace gtfs_config {}
