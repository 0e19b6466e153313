#pragma once

namespace tavelin::devserver {

class Database;

// Brings the database up to the newest schema version, one step at a time.
void migrate(Database& db);

}  // namespace tavelin::devserver
