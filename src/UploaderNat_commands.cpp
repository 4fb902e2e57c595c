// Command handlers that are not built yet: accepted and ignored.
#include "UploaderNat.h"

void UploaderNat::add_folder(Json::Value&) {}
void UploaderNat::check_folder(Json::Value&) {}
void UploaderNat::post_folder(Json::Value&) {}
void UploaderNat::update_folder(Json::Value&) {}
void UploaderNat::update_childs(Json::Value&) {}
void UploaderNat::del_folder(Json::Value&) {}
void UploaderNat::scan_folder(Json::Value&) {}
