// The operation texts of the configuration statements: filled with the
// engine's "%s" formatter (names in the order of the statement) and passed
// to the session's checks, whose refusals end with them in parentheses
// ("... (DROP USER Dora)"). Rename texts take the existing name first.
#pragma once

namespace wyv {

// One kind of configuration object: its four statement texts.
struct TWYVConfigKindTexts {
  const char16_t* Create;
  const char16_t* Alter;
  const char16_t* Drop;
  const char16_t* Rename;
};

inline constexpr TWYVConfigKindTexts WYV_DATABASE_TEXTS{u"CREATE DATABASE %s", u"ALTER DATABASE %s",
                                                        u"DROP DATABASE %s", u"RENAME DATABASE %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_USER_TEXTS{u"CREATE USER %s", u"ALTER USER %s", u"DROP USER %s",
                                                    u"RENAME USER %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_ROLE_TEXTS{u"CREATE ROLE %s", u"ALTER ROLE %s", u"DROP ROLE %s",
                                                    u"RENAME ROLE %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_JOB_TEXTS{u"CREATE JOB %s", u"ALTER JOB %s", u"DROP JOB %s",
                                                   u"RENAME JOB %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_STORE_TEXTS{u"CREATE STORE %s", u"ALTER STORE %s", u"DROP STORE %s",
                                                     u"RENAME STORE %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_MODULE_TEXTS{u"CREATE MODULE %s", u"ALTER MODULE %s", u"DROP MODULE %s",
                                                      u"RENAME MODULE %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_TEXT_FILTER_TEXTS{u"CREATE TEXT FILTER %s", u"ALTER TEXT FILTER %s",
                                                           u"DROP TEXT FILTER %s", u"RENAME TEXT FILTER %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_WORD_GENERATOR_TEXTS{u"CREATE WORD GENERATOR %s", u"ALTER WORD GENERATOR %s",
                                                              u"DROP WORD GENERATOR %s",
                                                              u"RENAME WORD GENERATOR %s TO %s"};
inline constexpr TWYVConfigKindTexts WYV_MIGRATOR_TEXTS{u"CREATE MIGRATOR %s", u"ALTER MIGRATOR %s",
                                                        u"DROP MIGRATOR %s", u"RENAME MIGRATOR %s TO %s"};

// Database operations of the session.
inline constexpr char16_t SOpenDatabaseText[] = u"OPEN DATABASE %s";
inline constexpr char16_t SBackupDatabaseText[] = u"BACKUP DATABASE %s";
inline constexpr char16_t SRestoreDatabaseText[] = u"RESTORE DATABASE %s";
inline constexpr char16_t SCompareDatabaseText[] = u"COMPARE DATABASE %s TO %s";
inline constexpr char16_t SPublishDatabaseText[] = u"PUBLISH DATABASE %s";
inline constexpr char16_t SUnpublishDatabaseText[] = u"UNPUBLISH DATABASE %s";
inline constexpr char16_t SSaveDatabaseUpdatesText[] = u"SAVE UPDATES TO DATABASE %s";
inline constexpr char16_t SLoadDatabaseUpdatesText[] = u"LOAD UPDATES FOR DATABASE %s";

// Grants: role and user; privilege, object and authorization.
inline constexpr char16_t SGrantRoleText[] = u"GRANT %s TO %s";
inline constexpr char16_t SRevokeRoleText[] = u"REVOKE %s FROM %s";
inline constexpr char16_t SGrantPrivilegeText[] = u"GRANT %s ON %s TO %s";
inline constexpr char16_t SRevokePrivilegeText[] = u"REVOKE %s ON %s FROM %s";

// The settings named in their status message.
inline constexpr char16_t SBackupsStoreSetting[] = u"backups store";
inline constexpr char16_t SFilesStoreSetting[] = u"files store";
inline constexpr char16_t SUpdatesStoreSetting[] = u"updates store";
inline constexpr char16_t SMigratorSetting[] = u"migrator";

}  // namespace wyv
